// A test shape that pushes a given list of hits and answers inside with a given value, and
// counts what is done to it, to exercise the generic object operations on their own.
#pragma once

#include <memory>
#include <vector>

#include "geometry/istack.h"
#include "geometry/matrix.h"
#include "geometry/object.h"
#include "geometry/ray.h"

namespace zeltra::test {

struct ScriptedHit {
    double depth;
    double tag;  // written into normal.x, so tests can tell equal depths apart
};

class ScriptedShape final : public Object {
  public:
    explicit ScriptedShape(std::vector<ScriptedHit> hits = {}, bool inside_answer = false)
        : Object(ObjectType::BOX), hits_(std::move(hits)), inside_answer_(inside_answer) {
        ++alive;
    }
    ScriptedShape(const ScriptedShape& other)
        : Object(other), hits_(other.hits_), inside_answer_(other.inside_answer_) {
        ++alive;
    }
    ~ScriptedShape() override { --alive; }

    bool intersect_all(const Ray& ray, IntersectionStack& stack, HitContext& context) const override {
        ++intersect_calls;
        bool pushed = false;
        for (const ScriptedHit& h : hits_) {
            const Vector3 p = ray.origin + h.depth * ray.direction;
            if (!point_in_clips(p, clip(), context.stats)) continue;
            Intersection& e = stack.slot();
            e.depth = h.depth;
            e.point = p;
            e.normal = {h.tag, 0, 0};
            e.normal_valid = true;
            e.object = this;
            stack.push();
            pushed = true;
        }
        return pushed;
    }
    bool inside(const Vector3&) const override { return inside_answer_; }
    Vector3 normal(const Vector3&) const override { return {0, 0, 1}; }
    std::unique_ptr<Object> copy() const override { return std::make_unique<ScriptedShape>(*this); }
    void translate(const Vector3&) override { ++changes; }
    void rotate(const Vector3&) override { ++changes; }
    void scale(const Vector3&) override { ++changes; }
    void transform(const Transform&) override { ++changes; }
    void invert() override { inside_answer_ = !inside_answer_; }

    // Counted on a shape the tests own; a real shape changes nothing when intersected.
    mutable int intersect_calls = 0;
    int changes = 0;
    static inline int alive = 0;

  private:
    std::vector<ScriptedHit> hits_;
    bool inside_answer_;
};

}  // namespace zeltra::test
