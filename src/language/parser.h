// The scene parser: reads the whole scene file into the Frame. Top-level statements, the camera
// and light source statements, defaults, object completion and linking live here; textures and
// objects have units of their own that use the state below.
#pragma once

#include <memory>

namespace zeltra {

class Object;
struct Camera;
struct Texture;
struct Transform;

// Reads every statement of the open scene file into frame(). Any error ends the run (status 1).
void parse_scene();

// The camera body after the word camera, changing the camera in the slot (also used by the
// default statement and by camera declarations).
void parse_camera_body(std::unique_ptr<Camera>& slot);

// The light source statement after the word light_source; a new light source object (or the
// copy of a declared object that its body names).
std::unique_ptr<Object> parse_light_source();

// Gives an object (and, for compound objects, every child) its texture, registers light
// sources in the frame and prepares the textures. parent is null at the top level.
void complete_object(Object* object, Object* parent);
// Adds a completed object to the frame's object list; an unbounded, unclipped union dissolves
// into its members when automatic bounding is on.
void link_object(std::unique_ptr<Object> object);

// --- State shared by the statements while a scene is being read ---

// The texture every object without one of its own receives a copy of.
Texture* default_texture();
// The camera every camera declaration starts from.
Camera& default_camera();
// False while a default statement is read: defaults may then be given piece by piece.
bool not_in_default();

// --- Helpers of the statement units ---

// Whether a token can begin a float expression (a number, a float identifier, clock, version,
// a sign or a parenthesis).
bool can_begin_float(int token);
// Reads the next token, which must be a transform identifier, and returns its transform.
const Transform& expect_transform_identifier();
// The number truncated toward zero, held within the int range (a huge or undefined value cannot
// overflow the conversion).
int truncate_to_int(double value);

}  // namespace zeltra
