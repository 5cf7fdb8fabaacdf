// The height field: a terrain built from a picture, each pixel the 16-bit height of one grid
// point and each square of four neighbouring points two triangles. The grid lives in its own
// space (x along the picture's columns, z along its rows from the bottom, y the height), which a
// scaling brings into the unit cube before the scene's own moves apply. Rays walk the grid in two
// levels: square blocks of cells, each with its lowest and highest height, then the cells of the
// blocks the ray can reach. A height field can be smooth and can be cut off below a water level.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "geometry/matrix.h"
#include "geometry/object.h"
#include "shapes/box.h"

namespace zeltra {

struct Image;

// The lowest and highest height among the grid points of one block.
struct HeightRange {
    std::uint16_t lowest = 0xFFFF;
    std::uint16_t highest = 0;
};

// The grid of a height field, shared by all its copies and read-only once built.
struct HeightGrid {
    int columns = 0;                  // W: grid points run 0..W along x
    int rows = 0;                     // H: grid points run 0..H along z
    double block_size = 1.0;          // side of a block, in cells
    double inverse_block_size = 1.0;  // 1 / block_size
    int block_columns = 0, block_rows = 0;
    std::vector<std::uint16_t> heights;                // (H + 1) rows of W + 1 heights
    std::vector<HeightRange> block_ranges;             // block (bx, bz) at bx * block_rows + bz
    std::vector<std::array<std::int16_t, 3>> normals;  // smooth only: unit normals times 32767

    std::uint16_t height(int x, int z) const {
        return heights[static_cast<std::size_t>(z) * static_cast<std::size_t>(columns + 1) +
                       static_cast<std::size_t>(x)];
    }
    const HeightRange& block(int bx, int bz) const {
        return block_ranges[static_cast<std::size_t>(bx) * static_cast<std::size_t>(block_rows) +
                            static_cast<std::size_t>(bz)];
    }
    const std::array<std::int16_t, 3>& vertex_normal(int x, int z) const {
        return normals[static_cast<std::size_t>(z) * static_cast<std::size_t>(columns + 1) +
                       static_cast<std::size_t>(x)];
    }
};

class HeightField final : public Object {
  public:
    HeightField();
    // The header fields, its own copies of the transform and the box, and the same grid.
    HeightField(const HeightField& other);

    // Outside a CSG object the walk stops at the first block that gives a hit (the nearest hit
    // lies there); inside one it pushes every hit along the ray. Each hit carries its normal.
    bool intersect_all(const Ray& ray, IntersectionStack& stack, HitContext& context) const override;
    // Below the surface, or below the water level anywhere over the grid, is inside.
    bool inside(const Vector3& point) const override;
    // The normal of the triangle under the point, or the smooth normal there.
    Vector3 normal(const Vector3& point) const override;
    std::unique_ptr<Object> copy() const override;
    // Moves chain onto trans; the grid and its box stay in height-field space.
    void translate(const Vector3& v) override;
    void rotate(const Vector3& degrees) override;
    void scale(const Vector3& s) override;
    void transform(const Transform& t) override;
    void invert() override { inverted = !inverted; }
    bool inverted_flag() const override { return inverted; }

    // Lower y corner of the box: the terrain below it is never hit.
    void set_water_level(double level);
    double water_level() const { return bounding_box->corner1.y; }
    // bbox = bounding_box taken to world space through trans.
    void reset_box();

    Transform trans;                    // height-field space to world
    std::unique_ptr<Box> bounding_box;  // where in height-field space the surface exists
    std::shared_ptr<const HeightGrid> grid;
    bool inverted = false;
    bool smooth = false;
};

std::unique_ptr<HeightField> new_height_field();

// The box and the scaling for a picture: the outermost cells lie outside the box, and the grid
// is scaled into the unit cube.
void setup_height_field(HeightField& hf, const Image& image);
// Reads the heights out of the picture and the range of every block; then, for a smooth height
// field, the vertex normals. Running out of memory ends the run.
void build_height_grid(HeightField& hf, const Image& image);

}  // namespace zeltra
