/*
 * Implements what scene objects have in common: ownership of textures, siblings and the bound and
 * clip lists, ray and point tests, copying and moving. A nearest-hit query passes the ray through
 * the bound list, lets the shape push its hits on a stack opened from the context, and keeps the
 * smallest depth. The bound and inside tests recurse, because objects in those lists can carry
 * lists of their own. Moves go through one template that visits the lists, the texture and then
 * the shape, which keeps them in step.
 */
#include "geometry/object.h"

#include <utility>

#include "base/stats.h"
#include "geometry/istack.h"
#include "geometry/ray.h"
#include "textures/texture.h"

namespace zeltra {

// Every object carries the header: eleven words, with two bytes to spare for the shape.
static_assert(sizeof(Object) == 11 * sizeof(void*),
              "the object header grew: every object of a scene pays for it");

Object::~Object() {
    release_texture();
    // Unlink the siblings one by one so that a long list does not recurse once per object.
    std::unique_ptr<Object> sibling = std::move(next);
    while (sibling) {
        // Taking next out first means the sibling dies with an empty chain, so its own destructor
        // finds nothing to loop over.
        std::unique_ptr<Object> after = std::move(sibling->next);
        sibling.reset();
        sibling = std::move(after);
    }
}

BoundList::BoundList() = default;
BoundList::~BoundList() = default;

BoundList& BoundList::operator=(std::unique_ptr<Object> list) {
    // Assigning null to an object without lists must not allocate a record; reset() also comes
    // through here.
    if (!lists_ && !list) return *this;
    if (!lists_) lists_ = std::make_unique<ObjectLists>();
    // The old list goes only after the new one is in place (it may hold the new one's parts).
    std::unique_ptr<Object> old = std::exchange(lists_->bound, std::move(list));
    old.reset();
    // Assigning null may have emptied the record, which is then dropped unless a clip list still
    // needs it.
    tidy();
    return *this;
}

BoundList::operator std::unique_ptr<Object>() && {
    if (!lists_) return nullptr;
    std::unique_ptr<Object> list = std::move(lists_->bound);
    tidy();
    return list;
}

void BoundList::tidy() {
    if (lists_ && !lists_->bound && !lists_->clip) lists_.reset();
}

void Object::set_clip(std::unique_ptr<Object> list) {
    // Cleared before the early return, so that a null list also ends sharing with the bound list.
    // The bound list itself is left untouched.
    clip_is_bound_ = false;
    if (!bound.lists_ && !list) return;
    if (!bound.lists_) bound.lists_ = std::make_unique<ObjectLists>();
    std::unique_ptr<Object> old = std::exchange(bound.lists_->clip, std::move(list));
    old.reset();
    bound.tidy();
}

void Object::set_clip_to_bound() {
    if (bound.lists_) {
        // The own clip list would be unreachable while the flag is set, since clip() then reads
        // the bound list. Dropping it may leave the record empty, so tidy() follows.
        bound.lists_->clip.reset();
        bound.tidy();
    }
    clip_is_bound_ = true;
}

void Object::release_texture() {
    if (owns_texture_) free_textures(texture_);
    texture_ = nullptr;
    owns_texture_ = false;
}

void Object::set_texture(Texture* texture) {
    // Passing the pointer already held must not free it; the call then only turns a reference into
    // ownership.
    if (texture != texture_) release_texture();
    texture_ = texture;
    owns_texture_ = texture != nullptr;
}

Texture* Object::take_texture(bool& owned) {
    Texture* texture = texture_;
    owned = owns_texture_;
    texture_ = nullptr;
    owns_texture_ = false;
    return texture;
}

void Object::share_texture(Texture* texture) {
    // For the pointer already held, only ownership is given up and the texture stays alive.
    if (texture != texture_) release_texture();
    texture_ = texture;
    owns_texture_ = false;
}

bool object_nearest_hit(Intersection& result, const Object& object, const Ray& ray, HitContext& context) {
    if (!ray_in_bounds(ray, object.bound.get(), context)) return false;
    OpenStack stack(context.stacks);
    // The bounds were tested on the line above, so the last argument turns off a second test.
    return object_nearest_hit_on(result, object, ray, *stack, context, false);
}

bool object_nearest_hit_on(Intersection& result, const Object& object, const Ray& ray,
                           IntersectionStack& stack, HitContext& context, bool test_bounds) {
    if (test_bounds && !ray_in_bounds(ray, object.bound.get(), context)) return false;
    // The stack is drained whatever this returns, so the caller gets it back empty. For hits
    // pushed at depths 5, 2, 2 the last 2 is popped first and kept, as neither the equal 2 nor the
    // 5 is smaller.
    const bool pushed = object.intersect_all(ray, stack, context);
    // Strictly smaller replaces: among equal depths the first popped (last pushed) is kept.
    double best = NEAREST_HIT_LIMIT;
    const Intersection* kept = nullptr;
    while (!stack.empty()) {
        const Intersection& e = stack.pop();
        if (e.depth < best) {
            best = e.depth;
            kept = &e;
        }
    }
    stack.top = 0;
    if (!pushed || kept == nullptr) return false;
    // kept points at an entry already popped, so it has to be copied out before anything is pushed
    // on this stack again.
    result = *kept;
    return true;
}

bool ray_in_bounds(const Ray& ray, const Object* list, HitContext& context) {
    Stats& counters = context.stats;
    for (const Object* b = list; b != nullptr; b = b->next.get()) {
        ++counters.bounds_tests;
        bool passed = false;
        // The bound's own bounds come first, and a miss there skips its intersection test. The
        // recursion ends at a null list, which counts as passed.
        if (ray_in_bounds(ray, b->bound.get(), context)) {
            OpenStack stack(context.stacks);
            passed = b->intersect_all(ray, *stack, context);
            stack->top = 0;  // the hits themselves are not wanted
        }
        // A ray that starts inside the bound passes even when it meets no surface of it.
        if (!passed) passed = object_inside(ray.origin, *b);
        // One failed bound rejects the ray, so the tests counter can run ahead of the succeeded
        // counter by one for each rejected list.
        if (!passed) return false;
        ++counters.bounds_tests_succeeded;
    }
    return true;
}

bool point_in_clips(const Vector3& point, const Object* list, Stats& counters) {
    for (const Object* k = list; k != nullptr; k = k->next.get()) {
        ++counters.clip_tests;
        if (!object_inside(point, *k)) return false;
        ++counters.clip_tests_succeeded;
    }
    return true;
}

bool object_inside(const Vector3& point, const Object& object) {
    // Clip objects are tested with their own clips through the recursion. No statistics are
    // counted here, unlike in point_in_clips.
    for (const Object* k = object.clip(); k != nullptr; k = k->next.get())
        if (!object_inside(point, *k)) return false;
    return object.inside(point);
}

std::unique_ptr<Object> object_copy(const Object* object) {
    if (object == nullptr) return nullptr;
    std::unique_ptr<Object> copy = object->copy();
    // The shape's copy() leaves texture and lists empty, so they are filled here. The texture is
    // cloned and owned by the copy even when the source only refers to its texture.
    copy->set_texture(clone_textures(object->texture()));
    copy->bound = object_list_copy(object->bound.get());
    // Copying clip() in the shared case would give the copy two separate lists, so only the flag
    // is carried over.
    if (object->clip_is_bound())
        copy->set_clip_to_bound();
    else
        copy->set_clip(object_list_copy(object->clip()));
    return copy;
}

std::unique_ptr<Object> object_list_copy(const Object* list) {
    std::unique_ptr<Object> head;
    // tail addresses the slot that will own the next copy: first head, then the next field of the
    // latest copy. Order is kept without a special case for the first object.
    std::unique_ptr<Object>* tail = &head;
    for (const Object* o = list; o != nullptr; o = o->next.get()) {
        *tail = object_copy(o);
        tail = &(*tail)->next;
    }
    return head;
}

namespace {

// Applies one operation to the bound list, the clip list (once when shared), the texture and
// finally the object itself.
template <typename Arg, typename ToList, typename ToTexture, typename ToObject>
void transform_everything(Object* object, const Arg& arg, ToList to_list, ToTexture to_texture,
                          ToObject to_object) {
    if (object == nullptr) return;
    for (Object* b = object->bound.get(); b != nullptr; b = b->next.get()) to_list(b, arg);
    // A shared list was already moved by the loop above; a second pass would turn a translation by
    // 2 into one by 4. Each to_list call handles a single object with its own lists, so the loops
    // here must walk the siblings.
    if (!object->clip_is_bound())
        for (Object* k = object->clip(); k != nullptr; k = k->next.get()) to_list(k, arg);
    // A list other objects hold too is not theirs to move: this object moves a copy of its own.
    to_texture(unshare_object_texture(*object), arg);
    to_object(*object, arg);
}

}  // namespace

void object_translate(Object* object, const Vector3& v) {
    transform_everything(object, v, object_translate, translate_textures,
                         [](Object& o, const Vector3& a) { o.translate(a); });
}

void object_rotate(Object* object, const Vector3& degrees) {
    transform_everything(object, degrees, object_rotate, rotate_textures,
                         [](Object& o, const Vector3& a) { o.rotate(a); });
}

void object_scale(Object* object, const Vector3& s) {
    transform_everything(object, s, object_scale, scale_textures,
                         [](Object& o, const Vector3& a) { o.scale(a); });
}

void object_transform(Object* object, const Transform& t) {
    transform_everything(object, t, object_transform, transform_textures,
                         [](Object& o, const Transform& a) { o.transform(a); });
}

void object_invert(Object* object) {
    // Only the shape is inverted; its bounds, clips and texture stay as they are.
    if (object != nullptr) object->invert();
}

Texture* unshare_object_texture(Object& object) {
    if (object.owns_texture() && holder_count(object.texture()) > 1) {
        bool owned = false;
        // Taking the texture out first leaves the object empty, so set_texture has nothing to
        // release and the object's hold passes to unshare_textures. owned is always true here
        // because of the test above.
        Texture* shared = object.take_texture(owned);
        object.set_texture(unshare_textures(shared));
    }
    return object.texture();
}

void object_list_destroy(std::unique_ptr<Object> list) {
    // Destroying the head is enough, since its destructor unlinks and frees the siblings in a
    // loop.
    list.reset();
}

}  // namespace zeltra
