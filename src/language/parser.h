// The scene parser: reads the whole scene file into a new Frame. Top-level statements, the camera
// and light source statements, defaults, object completion and linking live here; textures and
// objects have units of their own that work on the same Parser.
//
// A run of the parser, in order:
//     Parser parser(settings);
//     open_scene_file(parser);                       // language/tokenizer.h
//     ParsedScene scene = parse_scene(parser);
//     close_scene_file(parser);
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/scene_error.h"
#include "imagefiles/image_file.h"
#include "language/expressions.h"
#include "language/messages.h"
#include "language/parse_texture.h"
#include "language/symbols.h"
#include "language/tokenizer.h"
#include "textures/texture.h"

namespace zeltra {

class Object;
struct Camera;
struct Frame;
struct Texture;
struct Transform;

// What a parse is given: the scene file, where include files are looked for, and the settings of
// the run that the scene language reads.
struct ParseSettings {
    std::string input_file_name;
    std::vector<std::string> library_paths;  // searched in order after the name itself
    double language_version = 2.0;           // the version in force at the start (+MV)
    int case_mode = 0;                       // CASE_MODE_YES, CASE_MODE_NO or CASE_MODE_OPT
    int max_symbols = 1000;                  // at most this many names less one
    double antialias_threshold = 0.3;        // copied into the frame
    double frame_clock = 0.0;                // the value of clock
    bool use_slabs = true;                   // unbounded unions dissolve into their members
    bool bound_quadrics = false;             // axis-aligned quadrics get automatic boxes (+UBQ)
    bool debugging = false;                  // +Z: shapes may report what they could not compute
    int picture_width = 100;                 // copied into the frame's screen size
    int picture_height = 100;
    UserAbortCheck user_abort_check = nullptr;  // given a chance every 1001 tokens
    // Threads that may read long runs of object statements at once (language/object_runs.h);
    // 1 reads every statement in turn on the calling thread.
    unsigned threads = 1;
    // Such a run is cut into parts of whole statements with at least this much text each; a run
    // shorter than one part is read in turn.
    std::size_t run_part_bytes = std::size_t{48} * 1024;
};

// Thrown by a parser that reads a part of a scene on a thread of its own when the part holds
// something only the reading of the whole scene in order can do right: an include, a change of
// case mode, a name the scene has not declared.
struct NeedsReadingInOrder {};

// What a parse gives back.
struct ParsedScene {
    std::unique_ptr<Frame> frame;   // the scene; its max_intersections is what the scene asked for
    double language_version = 2.0;  // the version in force at the end of the scene
    ParseLocation location;         // the file and line of the last token read
    ParsedScene();
    ParsedScene(ParsedScene&&) noexcept;
    ParsedScene& operator=(ParsedScene&&) noexcept;
    ~ParsedScene();
};

// Everything one reading of a scene works on. The units of the language share it: each of their
// functions takes the parser first. Parsers are independent of one another; none may be copied
// or moved, since the current token points into the scanner's text.
class Parser final : public WarningSink {
  public:
    explicit Parser(ParseSettings parse_settings);
    ~Parser() override;
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    // Warnings raised below the language while this parser reads: the warning line with the
    // location of the current token and the text, when the language version is at least level.
    void warn(const char* text, double level) override;

    const ParseSettings settings;

    // The scanner: the current token, the stack of open files and the location of the token.
    Token token;
    ScannerState scanner;
    ParseLocation location;
    // Changed by the scene as it is read.
    double language_version;
    int case_mode;

    SymbolTables symbols;
    ExpressionState expressions;
    std::vector<int> open_statements;  // the statements whose braces are open, innermost last

    // The scene being built, and what its statements start from.
    std::unique_ptr<Frame> frame;
    std::unique_ptr<Camera> default_camera;  // every camera declaration starts from it
    TextureList default_texture;             // objects without a texture receive a copy of it
    TexturePool texture_pool;                // the prepared lists that alike objects hold once
    bool in_default = false;                 // a default statement is being read
    PictureCache pictures;                   // every picture the maps of this scene have loaded

    // A parser that reads a part of the scene on a thread of its own names the parser of the whole
    // scene here: it resolves names in that parser's table and loads pictures through its cache,
    // while that parser changes neither. Null for the parser of the whole scene.
    const Parser* whole_scene = nullptr;
    PictureCache* picture_cache = &pictures;
    // The reading in parts does not start before this offset of the scene file (where the last
    // attempt found a statement that must be read in order).
    long long parts_from = 0;
    // A part's own copies of the declared texture lists its objects hold as they are, so that the
    // threads do not all count their holds on one list; they look and share as the originals.
    std::unordered_map<const Texture*, TextureList> part_textures;
    // Statements whose objects were read in parts on other threads (for tests and measurements).
    std::size_t statements_read_in_parts = 0;
};

// Reads every statement of the open scene file into a new frame. Any error ends the run
// (status 1), errors raised below the language included, which are reported with the location
// of the current token.
ParsedScene parse_scene(Parser& p);

// The camera body after the word camera, changing the camera in the slot (also used by the
// default statement and by camera declarations).
void parse_camera_body(Parser& p, std::unique_ptr<Camera>& slot);

// The light source statement after the word light_source; a new light source object (or the
// copy of a declared object that its body names).
std::unique_ptr<Object> parse_light_source(Parser& p);

// Gives an object (and, for compound objects, every child) its texture, registers light
// sources in the frame and prepares the textures. parent is null at the top level.
void complete_object(Parser& p, Object* object, Object* parent);
// An object statement at the top level: the object is read, completed and linked.
void add_top_level_object(Parser& p);
// Adds a completed object to the frame's object list; an unbounded, unclipped union dissolves
// into its members when automatic bounding is on.
void link_object(Parser& p, std::unique_ptr<Object> object);

// --- State shared by the statements while a scene is being read ---

// The texture every object without one of its own receives a copy of.
Texture* default_texture(Parser& p);
// The camera every camera declaration starts from.
Camera& default_camera(Parser& p);
// The declared list an object holds as it is: the declaration's own, or a part's copy of it.
const Texture* declared_texture(Parser& p, const Texture* declared);
// False while a default statement is read: defaults may then be given piece by piece.
bool not_in_default(Parser& p);

// --- Helpers of the statement units ---

// Whether a token can begin a float expression (a number, a float identifier, clock, version,
// a sign or a parenthesis).
bool can_begin_float(int token);
// Reads the next token, which must be a transform identifier, and returns its transform.
const Transform& expect_transform_identifier(Parser& p);
// The number truncated toward zero, held within the int range (a huge or undefined value cannot
// overflow the conversion).
int truncate_to_int(double value);

}  // namespace zeltra
