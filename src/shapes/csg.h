// Constructive solid geometry: union (every surface of every member), merge (only surface
// points inside no other member) and intersection (only points inside every other member).
// A difference is an intersection whose members after the first are inverted. Hits always
// name the primitive member, never the CSG object.
#pragma once

#include <memory>

#include "geometry/object.h"

namespace zeltra {

class Csg final : public Object {
  public:
    // type is CSG_UNION, CSG_MERGE or CSG_INTERSECTION.
    explicit Csg(ObjectType type) : Object(type, OBJ_COMPOUND) {}

    // Adds a member at the head of children (so the list runs in the reverse of the order of
    // adding), marks it a CSG member and takes on its no-inside and textured bits. For a
    // difference, invert every member but the first before adding it. Call compute_csg_bbox
    // once all members are in.
    void add_member(std::unique_ptr<Object> member);

    bool intersect_all(const Ray& ray, IntersectionStack& stack, HitContext& context) const override;
    // Union and merge: inside some member; intersection: inside every member.
    bool inside(const Vector3& point) const override;
    // Not used: a CSG hit always names the primitive member, whose normal is asked instead.
    Vector3 normal(const Vector3&) const override { return {}; }
    std::unique_ptr<Object> copy() const override;
    void translate(const Vector3& v) override;
    void rotate(const Vector3& degrees) override;
    void scale(const Vector3& s) override;
    void transform(const Transform& t) override;
    // De Morgan: a union or merge becomes an intersection, an intersection a union, and every
    // member is inverted.
    void invert() override;
    // Unions and intersections keep the flag; a merge never reports it.
    bool inverted_flag() const override { return type() != ObjectType::CSG_MERGE && inverted; }

    std::unique_ptr<Object> children;  // members, linked through their next
    bool inverted = false;

  private:
    Csg(const Csg& other);
    bool union_hits(const Ray& ray, IntersectionStack& stack, HitContext& context) const;
    bool filtered_hits(const Ray& ray, IntersectionStack& stack, bool merge, HitContext& context) const;
};

std::unique_ptr<Csg> new_union();
std::unique_ptr<Csg> new_merge();
std::unique_ptr<Csg> new_intersection();

// Derives the box from the members: an intersection shrinks to the overlap of its non-inverted
// members, a union or merge grows around all of them. An empty overlap is warned about and the
// box left alone; a box is only ever made smaller, and an axis longer than 1e6 is unbounded.
void compute_csg_bbox(Csg& csg);

}  // namespace zeltra
