// The object model every scene object shares: the Object header with its kind bits, texture,
// bounded_by and clipped_by lists and world box; the ten operations each shape provides; the hit
// record; and the generic operations that apply lists, textures and transforms to any object.
//
// Adding a shape: derive from Object in its own unit under src/shapes, give it an ObjectType,
// and override the ten operations below. The constructor sets the type, kind bits and (when the
// shape can) a finite bbox; copy() returns a new object of the same class built with the
// protected copy constructor (which copies only the plain header fields) plus the shape's own
// fields; every candidate hit is checked with point_in_clips(point, clip()) before it is pushed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "geometry/bbox.h"
#include "geometry/record_pool.h"
#include "geometry/vector.h"

namespace zeltra {

struct Ray;
struct Transform;
struct Texture;
class IntersectionStack;
struct HitContext;
struct Stats;

// Bits of Object::kind: what the parser may do with an object. The field holds 16 bits.
inline constexpr std::uint32_t OBJ_NO_INSIDE = 0x001;            // open surface without an inside
inline constexpr std::uint32_t OBJ_TEXTURED = 0x002;             // has a texture of its own
inline constexpr std::uint32_t OBJ_COMPOUND = 0x004;             // holds a list of children
inline constexpr std::uint32_t OBJ_STURM_ALLOWED = 0x008;        // accepts "sturm"
inline constexpr std::uint32_t OBJ_WATER_LEVEL_ALLOWED = 0x010;  // accepts "water_level"
inline constexpr std::uint32_t OBJ_LIGHT_SOURCE = 0x020;         // a light source
inline constexpr std::uint32_t OBJ_SMOOTH_ALLOWED = 0x080;       // accepts "smooth"
inline constexpr std::uint32_t OBJ_CSG_MEMBER = 0x100;           // member of a CSG object
inline constexpr std::uint32_t OBJ_LIT_FROM_BEHIND = 0x200;      // lights behind the normal count

// Bit of Object::no_shadow: the object casts no shadow.
inline constexpr std::uint16_t NO_SHADOW_FLAG = 0x0001;

// Which operation set an object currently uses. A shape may switch its own set at run time
// (a sphere becomes an ellipsoid, an inverted union becomes an intersection); code that must
// tell kinds apart asks type() rather than casting around.
enum class ObjectType : std::uint8_t {
    SPHERE,
    ELLIPSOID,
    PLANE,
    BOX,
    QUADRIC,
    CONE,  // cone and cylinder
    DISC,
    TRIANGLE,
    SMOOTH_TRIANGLE,
    POLY,
    BLOB,
    BICUBIC_PATCH,
    HEIGHT_FIELD,
    CSG_UNION,
    CSG_MERGE,
    CSG_INTERSECTION,
    LIGHT_SOURCE,
};

class Object;
struct ObjectLists;

// The head of an object's bounded_by list. Few objects have one, or a clipped_by list: both lists
// live in a small record of their own, made when the first of them is given, so an object
// without them pays one word for the two.
class BoundList {
  public:
    BoundList();
    ~BoundList();
    BoundList(const BoundList&) = delete;
    BoundList& operator=(const BoundList&) = delete;

    Object* get() const;
    Object* operator->() const { return get(); }
    explicit operator bool() const { return get() != nullptr; }
    friend bool operator==(const BoundList& list, std::nullptr_t) { return list.get() == nullptr; }

    // Replaces the list (freeing the one held before).
    BoundList& operator=(std::unique_ptr<Object> list);
    void reset() { *this = nullptr; }
    // Takes the list out, leaving none.
    operator std::unique_ptr<Object>() &&;

  private:
    friend class Object;
    // Drops the record once neither list is left.
    void tidy();

    std::unique_ptr<ObjectLists> lists_;
};

class Object {
  public:
    virtual ~Object();  // frees what the object owns: its record, texture, lists and siblings
    Object& operator=(const Object&) = delete;

    // Object records come from the record pool: no allocator word each, and a scene's records
    // of one kind side by side.
    static void* operator new(std::size_t size) { return allocate_record(size); }
    static void operator delete(void* block, std::size_t size) noexcept { free_record(block, size); }
    static void* operator new(std::size_t size, std::align_val_t align) {
        return ::operator new(size, align);
    }
    static void operator delete(void* block, std::size_t, std::align_val_t align) noexcept {
        ::operator delete(block, align);
    }

    // --- The ten operations ---

    // Pushes every hit of the ray (after this object's own clip test) onto the stack; true when
    // at least one hit was pushed. Hot path: allocates nothing and changes nothing but the
    // context, so that any number of threads may test one object at once.
    virtual bool intersect_all(const Ray& ray, IntersectionStack& stack, HitContext& context) const = 0;
    // True when the point is inside the solid, honouring the object's inversion. The clip list
    // is added by object_inside.
    virtual bool inside(const Vector3& point) const = 0;
    // Unit surface normal at a point on the surface. Never called on a CSG object: hits always
    // name the primitive member.
    virtual Vector3 normal(const Vector3& point) const = 0;
    // A new object of the same kind with a deep copy of the kind's own record; the header's
    // lists and texture are left empty and filled by object_copy.
    virtual std::unique_ptr<Object> copy() const = 0;
    virtual void translate(const Vector3& v) = 0;
    virtual void rotate(const Vector3& degrees) = 0;  // as make_rotate_transform
    virtual void scale(const Vector3& s) = 0;
    virtual void transform(const Transform& t) = 0;
    // Swaps inside and outside (the scene keyword "inverse").
    virtual void invert() = 0;
    // (Destruction is the destructor.)

    // The inverted flag of the kinds that keep one; false for every other kind.
    virtual bool inverted_flag() const { return false; }

    // The object a light source is seen as (its looks_like child, which the bounding hierarchy
    // and preprocessing stand in for the light); null for every other kind and for a light
    // source without one.
    virtual Object* looks_like() const { return nullptr; }

    // --- Header ---

    ObjectType type() const { return type_; }

    BoundingBox bbox;  // world-space box containing the object; unbounded by default

    // Next sibling: the scene list, CSG members and bound/clip lists are chains of these.
    // Destroying an object destroys the chain after it (iteratively, so long lists are safe).
    std::unique_ptr<Object> next;
    // Head of the bounded_by list, or null.
    BoundList bound;

    // Head of the clipped_by list, or null; may be the very same list as bound.
    Object* clip() const { return clip_is_bound_ ? bound.get() : own_clip(); }
    bool clip_is_bound() const { return clip_is_bound_; }
    // Gives the object its own clip list (replacing a shared or earlier one).
    void set_clip(std::unique_ptr<Object> list);
    // Makes the clip list the bounded_by list itself (the clip follows whatever bound holds).
    void set_clip_to_bound();

    // The surface description. An object usually owns its texture; a CSG member without a
    // texture of its own refers to its parent's without owning it.
    Texture* texture() const { return texture_; }
    bool owns_texture() const { return owns_texture_; }
    void set_texture(Texture* texture);    // takes ownership; frees a previously owned one
    void share_texture(Texture* texture);  // refers without owning; frees a previously owned one
    // Leaves the object without a texture and hands the old one to the caller, who then owns it
    // when `owned` comes back true. Lets a new layer list be put on top of it.
    Texture* take_texture(bool& owned);

  private:
    Object* own_clip() const;

    Texture* texture_ = nullptr;

  public:
    // The small fields come last and leave two bytes of the header's last word free, where a
    // shape's first one- or two-byte field is placed: a scene of a million objects saves a word
    // an object.
    std::uint16_t kind = 0;  // OBJ_* bits
    std::uint16_t no_shadow = 0;

  protected:
    explicit Object(ObjectType type, std::uint32_t kind_bits = 0)
        : kind(static_cast<std::uint16_t>(kind_bits)), type_(type) {}
    // Copies the plain header fields (type, kind, bbox, no_shadow); lists and texture stay empty.
    Object(const Object& other)
        : bbox(other.bbox), kind(other.kind), no_shadow(other.no_shadow), type_(other.type_) {}
    void set_type(ObjectType type) { type_ = type; }

  private:
    void release_texture();

    ObjectType type_;
    bool clip_is_bound_ : 1 = false;
    bool owns_texture_ : 1 = false;
};

// The bounded_by and clipped_by lists of an object that has either.
struct ObjectLists {
    std::unique_ptr<Object> bound;
    std::unique_ptr<Object> clip;  // the object's own clip list (unused while it is the bound list)
};

// Inline: every hit and every bounded test asks for them.
inline Object* BoundList::get() const {
    return lists_ ? lists_->bound.get() : nullptr;
}
inline Object* Object::own_clip() const {
    return bound.lists_ ? bound.lists_->clip.get() : nullptr;
}

// One hit along a ray.
struct Intersection {
    double depth = 0.0;              // distance from the ray origin along the ray
    Vector3 point;                   // world space
    Vector3 normal;                  // meaningful only when normal_valid
    bool normal_valid = false;       // the shape computed the normal during intersection
    const Object* object = nullptr;  // the primitive hit (never a CSG object)
};

// --- Generic operations (null objects and empty lists are accepted everywhere) ---

// Hits at this depth or beyond are never the nearest hit of an object.
inline constexpr double NEAREST_HIT_LIMIT = 1e17;

// Nearest hit of one object, honouring its bounded_by list. Among equal depths the hit pushed
// last wins.
bool object_nearest_hit(Intersection& result, const Object& object, const Ray& ray, HitContext& context);
// The same on a stack the caller has open and empty (and gets back empty), so that a search
// testing many objects opens one stack for all of them; test_bounds false when the caller has
// already found the ray in the object's bounded_by list.
bool object_nearest_hit_on(Intersection& result, const Object& object, const Ray& ray,
                           IntersectionStack& stack, HitContext& context, bool test_bounds = true);
// True when the ray passes every object of a bounded_by list: it hits the object (through the
// object's own bounds) or starts inside it.
bool ray_in_bounds(const Ray& ray, const Object* list, HitContext& context);
// True when the point is inside every object of a clipped_by list.
bool point_in_clips(const Vector3& point, const Object* list, Stats& counters);
// The object's clip list, then its own inside test.
bool object_inside(const Vector3& point, const Object& object);

// Deep copy of one object (texture, bounds and clips included; next is null). A clip list that
// is the bound list is copied once and shared again by the copy.
std::unique_ptr<Object> object_copy(const Object* object);
// Copy of a whole sibling list, in order.
std::unique_ptr<Object> object_list_copy(const Object* list);

// Apply to the bound list, the clip list (once, when it is the bound list), the texture and
// the object itself.
void object_translate(Object* object, const Vector3& v);
void object_rotate(Object* object, const Vector3& degrees);
void object_scale(Object* object, const Vector3& s);
void object_transform(Object* object, const Transform& t);
void object_invert(Object* object);

// Makes the texture the object holds one that it alone holds, copying a list that others hold
// too, before the object changes it; returns it. A texture the object only refers to is left.
Texture* unshare_object_texture(Object& object);

// Frees every object of a sibling list with its texture, bounds and clips.
void object_list_destroy(std::unique_ptr<Object> list);

}  // namespace zeltra
