// Textures and finishes: what an object's surface is made of. A texture is a list of layers,
// the first on top; a layer is plain (pigment, normal, finish) or compound (tiles, material map),
// and a compound layer is resolved at a point to the plain list that applies there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "geometry/matrix.h"
#include "geometry/vector.h"
#include "textures/normal.h"
#include "textures/pigment.h"

namespace zeltra {

struct Image;

inline constexpr int TEXTURE_PLAIN = 0;
inline constexpr int TEXTURE_TILES = 1;
inline constexpr int TEXTURE_MATERIAL_MAP = 2;

// The lighting coefficients of a layer; the shading gives them their meaning.
struct Finish {
    double reflection = 0.0;
    double ambient = 0.1;
    double diffuse = 0.6;
    double brilliance = 1.0;
    double ior = 1.0;
    double refraction = 0.0;
    double specular = 0.0;
    double roughness = 20.0;  // stored as the reciprocal of the roughness written (0.05 here)
    double phong = 0.0;
    double phong_size = 40.0;
    double crand = 0.0;
    int metallic = 0;
};

// One layer. Only the fields of its kind are used. A layer owns everything below it
// (next_layer), the materials after it when it heads a material (next_material), and its parts;
// images and colour maps are shared.
//
// A whole list may be held by several objects at once (see TexturePool): its first layer counts
// the holders, each of which lets go of it with free_textures, and nobody changes a list held
// more than once (unshare_textures gives a holder a list of its own to change). Objects read on
// several threads at once may take and give up holds on one list (a declared texture), so the
// count is only ever read and changed through holder_count and the operations below.
struct Texture {
    int kind = TEXTURE_PLAIN;
    mutable std::uint32_t holders = 1;       // meaningful in the first layer of a list only
    std::unique_ptr<Texture> next_layer;     // the layer underneath
    std::unique_ptr<Texture> next_material;  // the next material of a material map

    // plain
    std::unique_ptr<Pigment> pigment;
    std::unique_ptr<Tnormal> normal;
    // Alike finishes of prepared lists are one record (see TexturePool); a shared finish is not
    // changed.
    std::shared_ptr<Finish> finish;

    // tiles and material maps: the space in which tiles or the image are laid out, or none
    std::unique_ptr<Transform> transform;

    // tiles
    std::unique_ptr<Texture> first_list;   // where the tile number is odd
    std::unique_ptr<Texture> second_list;  // where it is even

    // material maps
    std::unique_ptr<Texture> materials;  // the first material; the rest chained by next_material
    Image* image = nullptr;
    int count = 0;  // number of materials
};

std::unique_ptr<Texture> new_texture();           // a plain layer with every part empty
std::unique_ptr<Texture> new_tiles_texture();     // empty lists, no transform
std::unique_ptr<Texture> new_material_texture();  // no materials, no transform, count 0

std::unique_ptr<Finish> new_finish();
std::unique_ptr<Finish> clone_finish(const Finish* f);  // null gives null

// Puts a whole list in front of another: `old` hangs below the last layer of `list` (a copy of it
// when it has other holders). Returns the new top layer (`old` when `list` is empty). Ownership
// passes to the result.
Texture* prepend_layers(Texture* list, Texture* old);

// The operations every object applies to its texture list. All accept null.
// A deep copy, layer by layer; colour maps and images are shared.
Texture* clone_textures(const Texture* t);
// Releases a whole list, with the materials chained after each layer; a list with several
// holders only loses one.
void free_textures(Texture* t);
// One more holder of a whole list; returns the list. (The count is all that changes: nobody
// changes a list held more than once.)
Texture* share_textures(const Texture* t);
// The holders of a list (of its first layer).
std::uint32_t holder_count(const Texture* t);
// A list its holder may change: the list itself when it has no other holder, otherwise a copy
// (and the holder's hold on the shared list is given up).
Texture* unshare_textures(Texture* t);

// Whether two prepared lists look the same everywhere: every layer, pigment, normal and finish
// has the same values bit for bit and refers to the same colour maps and images. Lists with a
// material map, and lists that refract, never compare equal: a refracted ray tells the objects
// it is inside apart by their lists, so each refracting object keeps its own. A hash that equal
// lists share.
bool same_textures(const Texture* a, const Texture* b);
std::uint64_t texture_hash(const Texture* t);
void translate_textures(Texture* t, const Vector3& v);
void rotate_textures(Texture* t, const Vector3& v);
void scale_textures(Texture* t, const Vector3& v);
void transform_textures(Texture* t, const Transform& m);

// Completes every pigment and normal of a list before rendering; harmless when repeated.
// "Missing pigment" for a plain layer without one, "No normal type given" for a normal without
// a pattern. A plain layer without a finish gets the default finish, and a tiles texture with an
// empty list is refused, so that nothing the shading meets is missing.
void prepare_textures(Texture* t);

// Prepared lists held once. An object whose prepared list is the same as one the pool already
// holds gives its own list up and holds the pool's in its place, so that a million objects of one
// texture keep one copy of it. The pool itself holds each list it keeps until it is cleared; it
// keeps at most MAX_LISTS of them (later lists are still matched against those).
class TexturePool {
  public:
    static constexpr std::size_t MAX_LISTS = 4096;

    TexturePool() = default;
    TexturePool(const TexturePool&) = delete;
    TexturePool& operator=(const TexturePool&) = delete;
    ~TexturePool();

    // Takes a prepared list with a single holder over and returns the list to hold in its place:
    // the pool's equal one (the given list is then freed) or the given list itself. A list that
    // already has other holders, or cannot be compared, comes back unchanged.
    Texture* hold(Texture* list);
    // Takes an object's hold on a list over, prepares it (prepare_textures) and returns the list
    // the object is to hold in its place. A list of its own is prepared where it is and then held
    // as above. A list that others hold too (a declared texture used as it is) is left as it is:
    // a copy of it is prepared and held as above; when the pool keeps that copy and preparing
    // warns of nothing, the next objects holding the same list receive the copy at once.
    Texture* prepare(Texture* list);
    // Lets go of every list (and finish) the pool holds; the objects keep theirs.
    void clear();
    std::size_t size() const { return lists_.size(); }

  private:
    struct Entry {
        Texture* list;
        std::vector<std::uint64_t> words;  // its values, to compare the next lists with
    };
    std::unordered_multimap<std::uint64_t, Entry> lists_;  // by the hash of the values
    std::vector<std::uint64_t> words_;                     // the values of the list being held
    // Lists held by several objects as they were written, each with the prepared copy objects
    // hold in its place; the pool holds both.
    std::unordered_map<const Texture*, Texture*> prepared_;
    // Finishes of the lists handed out, by the hash of their values.
    std::unordered_multimap<std::uint64_t, std::shared_ptr<Finish>> finishes_;
    void share_finishes(Texture* list);
};

// The plain layer list that applies at a point (object space). Tiles choose by the tile the
// point lies in, material maps by their picture (printing its lookups with debugging on); other
// kinds stop the program with a message. Null gives null.
const Texture* resolve_texture(const Texture* t, const Vector3& point, bool debugging = false);

}  // namespace zeltra
