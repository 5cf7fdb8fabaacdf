#include "shapes/height_field.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "base/report.h"
#include "base/scene_error.h"
#include "base/stats.h"
#include "geometry/istack.h"
#include "geometry/ray.h"
#include "textures/image.h"

namespace zeltra {

namespace {

// Heights are 16-bit: the grid's y runs from 0 to this.
constexpr double HEIGHT_SCALE = 65536.0;
// A ray that starts inside the box begins its walk this far along.
constexpr double START_DEPTH = 0.001;
// Below this |n . D| a ray runs along a triangle's plane.
constexpr double PARALLEL_TOLERANCE = 1e-5;
// How far outside a triangle (in cell units) a hit still counts: rays along the grid lines and
// through the corners must not slip between two triangles.
constexpr double EDGE_TOLERANCE = 1e-4;
// A direction whose horizontal part is this small against its vertical part falls straight
// down: its slopes per unit along the grid would overflow.
constexpr double VERTICAL_RATIO = 1e-9;
// The ray's height over a block or a row is found by extrapolating along it; it is widened by
// this much (in 16-bit height units), and by a little of the change per cell, so that terrain
// exactly at the height where a ray leaves is not culled by rounding.
constexpr double HEIGHT_MARGIN = 1e-3;
constexpr double HEIGHT_MARGIN_PER_STEP = 1e-9;
// Normals shorter than this have no direction.
constexpr double SHORT_NORMAL = 1e-5;
constexpr double NORMAL_SCALE = 32767.0;

double component(const Vector3& v, bool major_x, bool major) {
    return (major_x == major) ? v.x : v.z;
}

// The normals of a cell's two triangles in height-field space (not unit length). Triangle A has
// the corners (i, k), (i + 1, k), (i, k + 1); triangle B the corners (i + 1, k + 1), (i, k + 1),
// (i + 1, k).
Vector3 normal_a(double h00, double h10, double h01) {
    return {h00 - h10, 1.0, h00 - h01};
}
Vector3 normal_b(double h10, double h01, double h11) {
    return {h01 - h11, 1.0, h10 - h11};
}

// The state of one ray's walk over the grid.
class GridWalk {
  public:
    GridWalk(const HeightField& hf, const Ray& ray, const Vector3& p, const Vector3& d, double d1, double d2,
             IntersectionStack& stack, Stats& counters)
        : hf_(hf),
          grid_(*hf.grid),
          ray_(ray),
          p_(p),
          d_(d),
          d1_(d1),
          d2_(d2),
          all_hits_((hf.kind & OBJ_CSG_MEMBER) != 0),
          stack_(stack),
          counters_(counters) {}

    // Walks from the entry S to the exit E; true when a hit was pushed.
    bool run() {
        const Vector3 s = p_ + d1_ * d_, e = p_ + d2_ * d_;
        const double horizontal = std::max(std::fabs(d_.x), std::fabs(d_.z));
        if (horizontal <= VERTICAL_RATIO * std::fabs(d_.y)) {
            vertical(s, e);
            return pushed_;
        }
        major_x_ = std::fabs(d_.x) >= std::fabs(d_.z);
        const double dmaj = major_x_ ? d_.x : d_.z, dmin = major_x_ ? d_.z : d_.x;
        s_major_ = dmaj < 0.0 ? -1.0 : 1.0;
        s_minor_ = dmin < 0.0 ? -1.0 : 1.0;
        minor_per_major_ = dmin / dmaj;
        y_per_major_ = d_.y / dmaj;
        ystep_ = y_per_major_ * s_major_;
        margin_ = HEIGHT_MARGIN + HEIGHT_MARGIN_PER_STEP * std::fabs(ystep_);
        block_walk(s, e);
        return pushed_;
    }

  private:
    double major(const Vector3& v) const { return component(v, major_x_, true); }
    double minor(const Vector3& v) const { return component(v, major_x_, false); }

    // The point a distance t along the major axis from s, in the direction of the walk.
    Vector3 along(const Vector3& s, double t) const {
        const double dm = s_major_ * t;
        Vector3 x = s;
        x.y += dm * y_per_major_;
        if (major_x_) {
            x.x += dm;
            x.z += dm * minor_per_major_;
        } else {
            x.z += dm;
            x.x += dm * minor_per_major_;
        }
        return x;
    }

    // Distance along the major axis to the next boundary of the current block.
    double major_to_boundary(const Vector3& s, int b) const {
        const double bs = grid_.block_size;
        return s_major_ >= 0.0 ? bs * (b + 1) - major(s) : major(s) - bs * b;
    }
    double minor_to_boundary(const Vector3& s, int b) const {
        const double bs = grid_.block_size;
        const double dist = s_minor_ >= 0.0 ? bs * (b + 1) - minor(s) : minor(s) - bs * b;
        const double slope = std::fabs(minor_per_major_);
        return slope > 0.0 ? dist / slope : std::numeric_limits<double>::infinity();
    }

    // The block of a coordinate where the walk starts and where it ends: a coordinate on a
    // boundary belongs to the block the walk goes on into, or came out of.
    int start_block(double u, double sign) const {
        const double b = u * grid_.inverse_block_size;
        return static_cast<int>(sign < 0.0 ? std::ceil(b) - 1.0 : std::floor(b));
    }
    int end_block(double u, double sign) const {
        const double b = u * grid_.inverse_block_size;
        return static_cast<int>(sign < 0.0 ? std::floor(b) : std::ceil(b) - 1.0);
    }

    void block_walk(const Vector3& s, const Vector3& e) {
        int b_major = start_block(major(s), s_major_), b_minor = start_block(minor(s), s_minor_);
        int end_major = end_block(major(e), s_major_), end_minor = end_block(minor(e), s_minor_);
        // A segment that ends on the boundary it started on stays in its block.
        if ((end_major - b_major) * s_major_ < 0) end_major = b_major;
        if ((end_minor - b_minor) * s_minor_ < 0) end_minor = b_minor;
        const int steps = std::abs(end_major - b_major) + std::abs(end_minor - b_minor);
        double t_major = major_to_boundary(s, b_major), t_minor = minor_to_boundary(s, b_minor);
        Vector3 entry = s;
        for (int n = 0; n < steps; ++n) {
            // Once an axis has reached its last block only the other one can still be crossed.
            const bool cross_minor = b_minor != end_minor && (b_major == end_major || t_minor < t_major);
            const Vector3 exit = along(s, cross_minor ? t_minor : t_major);
            if (block_test(b_major, b_minor, entry, exit) && !all_hits_) return;
            if (cross_minor) {
                b_minor += static_cast<int>(s_minor_);
                t_minor = minor_to_boundary(s, b_minor);
            } else {
                b_major += static_cast<int>(s_major_);
                t_major = major_to_boundary(s, b_major);
            }
            entry = exit;
        }
        block_test(b_major, b_minor, entry, e);
    }

    // The cells of one block along the segment a -> b, unless the segment passes wholly above or
    // below the block's heights.
    bool block_test(int b_major, int b_minor, const Vector3& a, const Vector3& b) {
        const int bx = major_x_ ? b_major : b_minor, bz = major_x_ ? b_minor : b_major;
        if (bx < 0 || bz < 0 || bx >= grid_.block_columns || bz >= grid_.block_rows) return false;
        const HeightRange& range = grid_.block(bx, bz);
        const double ylo = std::min(a.y, b.y) - margin_, yhi = std::max(a.y, b.y) + margin_;
        if (yhi < range.lowest || ylo > range.highest) return false;
        return cell_walk(a, b);
    }

    // Row by row along the major axis; in each row the cell the ray is in, and the next one
    // across when the ray crosses a minor grid line within the row.
    bool cell_walk(const Vector3& a, const Vector3& b) {
        int r = 0, last = 0;
        double line = 0.0;
        if (s_major_ < 0.0) {
            line = std::ceil(major(a));
            r = static_cast<int>(line) - 1;
            last = static_cast<int>(std::floor(major(b)));
        } else {
            line = std::floor(major(a));
            r = static_cast<int>(line);
            last = static_cast<int>(std::ceil(major(b))) - 1;
        }
        if ((last - r) * s_major_ < 0) last = r;
        const int rows = std::abs(last - r) + 1;
        const double y_line = a.y + (line - major(a)) * y_per_major_;
        const double m_line = minor(a) + (line - major(a)) * minor_per_major_;
        int q = 0;
        double err = 0.0;
        if (s_minor_ < 0.0) {
            q = static_cast<int>(std::ceil(minor(a))) - 1;
            err = q - m_line;
        } else {
            q = static_cast<int>(std::floor(minor(a)));
            err = m_line - (q + 1);
        }
        double lo = ystep_ >= 0.0 ? y_line : y_line + ystep_;
        double hi = ystep_ >= 0.0 ? y_line + ystep_ : y_line;
        const double slope = std::fabs(minor_per_major_);
        const int s_major = static_cast<int>(s_major_), s_minor = static_cast<int>(s_minor_);
        bool found = false;
        for (int n = 0; n < rows; ++n) {
            if (cell(r, q, lo, hi)) {
                found = true;
                if (!all_hits_) return true;
            }
            err += slope;
            if (err > 0.0) {
                q += s_minor;
                if (cell(r, q, lo, hi)) {
                    found = true;
                    if (!all_hits_) return true;
                }
                err -= 1.0;
            }
            r += s_major;
            lo += ystep_;
            hi += ystep_;
        }
        return found;
    }

    bool cell(int row, int column, double lo, double hi) {
        return major_x_ ? cell_test(row, column, lo, hi) : cell_test(column, row, lo, hi);
    }

    // A ray falling straight down stays over the few cells between its ends.
    void vertical(const Vector3& s, const Vector3& e) {
        const int x0 = static_cast<int>(std::floor(std::min(s.x, e.x)));
        const int x1 = static_cast<int>(std::floor(std::max(s.x, e.x)));
        const int z0 = static_cast<int>(std::floor(std::min(s.z, e.z)));
        const int z1 = static_cast<int>(std::floor(std::max(s.z, e.z)));
        const double lo = std::min(s.y, e.y), hi = std::max(s.y, e.y);
        for (int i = x0; i <= x1; ++i)
            for (int k = z0; k <= z1; ++k) cell_test(i, k, lo, hi);
    }

    // Both triangles of cell (i, k), for a ray whose height over the cell's row lies in lo..hi.
    bool cell_test(int i, int k, double lo, double hi) {
        lo -= margin_;
        hi += margin_;
        if (i < 0 || k < 0 || i >= grid_.columns || k >= grid_.rows) return false;
        const double h00 = grid_.height(i, k), h10 = grid_.height(i + 1, k);
        const double h01 = grid_.height(i, k + 1), h11 = grid_.height(i + 1, k + 1);
        bool found = false;
        if (lo <= std::max({h00, h10, h01}) && std::min({h00, h10, h01}) <= hi) {
            const Vector3 n = normal_a(h00, h10, h01);
            double a = 0.0, b = 0.0, t = 0.0;
            if (plane_hit(n, {static_cast<double>(i), h00, static_cast<double>(k)}, i, k, t, a, b) &&
                a >= -EDGE_TOLERANCE && b >= -EDGE_TOLERANCE && a + b <= 1.0 + EDGE_TOLERANCE)
                found |= push(t, n);
        }
        if (lo <= std::max({h11, h01, h10}) && std::min({h11, h01, h10}) <= hi) {
            const Vector3 n = normal_b(h10, h01, h11);
            double a = 0.0, b = 0.0, t = 0.0;
            if (plane_hit(n, {i + 1.0, h11, k + 1.0}, i, k, t, a, b) && a <= 1.0 + EDGE_TOLERANCE &&
                b <= 1.0 + EDGE_TOLERANCE && a + b > 1.0 - EDGE_TOLERANCE)
                found |= push(t, n);
        }
        return found;
    }

    // Where the ray meets the plane through v with normal n, within the depth window; a and b
    // are the hit's place within cell (i, k).
    bool plane_hit(const Vector3& n, const Vector3& v, int i, int k, double& t, double& a, double& b) const {
        const double denom = dot(n, d_);
        if (!(std::fabs(denom) > PARALLEL_TOLERANCE)) return false;
        t = (dot(n, v) - dot(n, p_)) / denom;
        if (!(t >= d1_ && t <= d2_)) return false;
        const double x = p_.x + t * d_.x, z = p_.z + t * d_.z;
        // The box test lets rays that run nearly along a side through; the surface still ends
        // at the box.
        const Box& box = *hf_.bounding_box;
        if (x < box.corner1.x || x > box.corner2.x || z < box.corner1.z || z > box.corner2.z) return false;
        a = x - i;
        b = z - k;
        return true;
    }

    bool push(double t, const Vector3& flat_normal) {
        const Vector3 point = ray_.origin + t * ray_.direction;
        if (!point_in_clips(point, hf_.clip(), counters_)) return false;
        Intersection& entry = stack_.slot();
        entry.depth = t;
        entry.point = point;
        if (hf_.smooth) {
            entry.normal = hf_.normal(point);
        } else {
            Vector3 n;
            xform_normal(n, flat_normal, hf_.trans);
            entry.normal = normalize(n);
        }
        entry.normal_valid = true;
        entry.object = &hf_;
        stack_.push();
        ++counters_.height_field_tests_succeeded;
        pushed_ = true;
        return true;
    }

    const HeightField& hf_;
    const HeightGrid& grid_;
    const Ray& ray_;
    const Vector3 p_, d_;  // the ray in height-field space (d not normalised)
    const double d1_, d2_;
    const bool all_hits_;
    IntersectionStack& stack_;
    Stats& counters_;
    bool major_x_ = true;
    double s_major_ = 1.0, s_minor_ = 1.0;
    double minor_per_major_ = 0.0, y_per_major_ = 0.0, ystep_ = 0.0;
    double margin_ = HEIGHT_MARGIN;  // widens the ray's heights against rounding
    bool pushed_ = false;
};

// 2 f^2 up to the middle, then 1 - 2 (1 - f)^2: the blend eases in and out of each corner.
double smooth_weight(double f) {
    return f <= 0.5 ? 2.0 * f * f : 1.0 - 2.0 * (1.0 - f) * (1.0 - f);
}

[[noreturn]] void out_of_memory_for_grid() {
    fatal("Cannot allocate memory for height field\n");
}

void compute_smooth_normals(HeightGrid& g) {
    try {
        g.normals.assign(static_cast<std::size_t>(g.rows + 1) * static_cast<std::size_t>(g.columns + 1), {});
    } catch (const std::bad_alloc&) {
        fatal("Failed to allocate hf->norm\n");
    }
    const int bs = static_cast<int>(g.block_size);
    for (int z = 0; z <= g.rows; ++z) {
        if (z % bs == 0) print_err(".");
        for (int x = 0; x <= g.columns; ++x) {
            const Vector3 p{static_cast<double>(x), static_cast<double>(g.height(x, z)),
                            static_cast<double>(z)};
            // The four triangles of the point and two of its axis neighbours, in turn around it.
            const int around[4][4] = {{1, 0, 0, 1}, {0, 1, -1, 0}, {-1, 0, 0, -1}, {0, -1, 1, 0}};
            Vector3 sum;
            int counted = 0;
            for (const auto& t : around) {
                const int ax = x + t[0], az = z + t[1], bx = x + t[2], bz = z + t[3];
                if (ax < 0 || ax > g.columns || az < 0 || az > g.rows || bx < 0 || bx > g.columns || bz < 0 ||
                    bz > g.rows)
                    continue;
                const Vector3 a{static_cast<double>(ax), static_cast<double>(g.height(ax, az)),
                                static_cast<double>(az)};
                const Vector3 b{static_cast<double>(bx), static_cast<double>(g.height(bx, bz)),
                                static_cast<double>(bz)};
                Vector3 n = cross(b - p, a - p);
                const double len = length(n);
                n = len > SHORT_NORMAL ? n / len : Vector3{0, 1, 0};
                if (n.y < 0.0) n = -n;
                sum += n;
                ++counted;
            }
            if (counted == 0) fatal("Failed to find any normals at: (%d, %d)\n", z, x);
            const double len = length(sum);
            const Vector3 n = len > SHORT_NORMAL ? sum / len : Vector3{0, 1, 0};
            g.normals[static_cast<std::size_t>(z) * static_cast<std::size_t>(g.columns + 1) +
                      static_cast<std::size_t>(x)] = {static_cast<std::int16_t>(n.x * NORMAL_SCALE),
                                                      static_cast<std::int16_t>(n.y * NORMAL_SCALE),
                                                      static_cast<std::int16_t>(n.z * NORMAL_SCALE)};
        }
    }
}

// The height a picture gives grid point (x, z) of a grid W columns wide; image row 0 is the top,
// grid row 0 the bottom.
std::uint16_t picture_height(const Image& image, int columns, int rows, int x, int z) {
    const auto row = static_cast<std::size_t>(rows - 1 - z);
    const auto col = static_cast<std::size_t>(x);
    // A row the file's data did not reach (a GIF cut short) is empty: its pixels are 0.
    const auto at = [](const std::vector<std::uint8_t>& line, std::size_t i) -> int {
        return i < line.size() ? line[i] : 0;
    };
    if (image.file_type == IMAGE_FILE_POT) {
        const auto& line = image.map_lines[row];
        return static_cast<std::uint16_t>(at(line, col) * 256 +
                                          at(line, col + static_cast<std::size_t>(columns)));
    }
    // Colour-mapped pictures (GIF, mapped Targa) give their index.
    if (!image.map_lines.empty()) return static_cast<std::uint16_t>(at(image.map_lines[row], col) * 256);
    const ImageLine& line = image.rgb_lines[row];
    return static_cast<std::uint16_t>(at(line.red, col) * 256 + at(line.green, col));
}

}  // namespace

HeightField::HeightField()
    : Object(ObjectType::HEIGHT_FIELD, OBJ_WATER_LEVEL_ALLOWED | OBJ_SMOOTH_ALLOWED),
      bounding_box(new_box()) {}

HeightField::HeightField(const HeightField& other)
    : Object(other),
      trans(other.trans),
      bounding_box(make_or_fail<Box>("box", *other.bounding_box)),
      grid(other.grid),
      inverted(other.inverted),
      smooth(other.smooth) {}

bool HeightField::intersect_all(const Ray& ray, IntersectionStack& stack, HitContext& context) const {
    Stats& counters = context.stats;
    ++counters.height_field_tests;
    if (!grid) return false;
    Vector3 p, d;
    xform_point_inverse(p, ray.origin, trans);
    xform_direction_inverse(d, ray.direction, trans);
    // The box test works on the ray as given, so its depths stay those of the world ray.
    Ray local;
    local.origin = p;
    local.direction = d;
    double d1 = 0.0, d2 = 0.0;
    if (!box_hits(local, *bounding_box, d1, d2, counters)) return false;
    if (d1 == d2) d1 = START_DEPTH;
    GridWalk walk(*this, ray, p, d, d1, d2, stack, counters);
    return walk.run();
}

bool HeightField::inside(const Vector3& point) const {
    Vector3 q;
    xform_point_inverse(q, point, trans);
    const Vector3& upper = bounding_box->corner2;
    const double water = bounding_box->corner1.y;
    if (q.x < 0.0 || q.x >= upper.x || q.z < 0.0 || q.z >= upper.z || q.y >= upper.y) return inverted;
    if (q.y < water) return !inverted;
    if (!grid) return inverted;
    const int i = static_cast<int>(q.x), k = static_cast<int>(q.z);
    const HeightGrid& g = *grid;
    auto h = [&](int x, int z) { return std::max(static_cast<double>(g.height(x, z)), water); };
    Vector3 n, v;
    if ((q.x - i) + (q.z - k) >= 1.0) {
        n = normal_b(h(i + 1, k), h(i, k + 1), h(i + 1, k + 1));
        v = {i + 1.0, h(i + 1, k + 1), k + 1.0};
    } else {
        n = normal_a(h(i, k), h(i + 1, k), h(i, k + 1));
        v = {static_cast<double>(i), h(i, k), static_cast<double>(k)};
    }
    const bool below = dot(n, q) < dot(n, v);
    return below != inverted;
}

Vector3 HeightField::normal(const Vector3& point) const {
    if (!grid) return {0, 1, 0};
    Vector3 q;
    xform_point_inverse(q, point, trans);
    const HeightGrid& g = *grid;
    const int i = std::clamp(static_cast<int>(q.x), 0, g.columns - 1);
    const int k = std::clamp(static_cast<int>(q.z), 0, g.rows - 1);
    const double fx = q.x - i, fz = q.z - k;
    Vector3 n;
    if (!smooth || g.normals.empty()) {
        const double h00 = g.height(i, k), h10 = g.height(i + 1, k), h01 = g.height(i, k + 1),
                     h11 = g.height(i + 1, k + 1);
        n = fx + fz > 1.0 ? normal_b(h10, h01, h11) : normal_a(h00, h10, h01);
    } else {
        const double wx = smooth_weight(fx), wz = smooth_weight(fz);
        auto vn = [&](int x, int z) {
            const auto& s = g.vertex_normal(x, z);
            return Vector3{static_cast<double>(s[0]), static_cast<double>(s[1]), static_cast<double>(s[2])};
        };
        n = (1 - wx) * (1 - wz) * vn(i, k) + wx * (1 - wz) * vn(i + 1, k) + (1 - wx) * wz * vn(i, k + 1) +
            wx * wz * vn(i + 1, k + 1);
    }
    xform_normal(n, n, trans);
    const double len = length(n);
    return len > 0.0 ? n / len : Vector3{0, 1, 0};
}

std::unique_ptr<Object> HeightField::copy() const {
    return make_or_fail<HeightField>("height field", *this);
}

void HeightField::set_water_level(double level) {
    bounding_box->corner1.y = level;
    bounding_box->reset_box();
    reset_box();
}

void HeightField::reset_box() {
    const Vector3 lo = bounding_box->corner1, hi = bounding_box->corner2;
    if (lo.x > hi.x || lo.y > hi.y || lo.z > hi.z) {
        // A picture too small for any cell, or water above every height: nothing is ever hit,
        // and the unbounded box says no more than that.
        bbox = BoundingBox{};
        return;
    }
    bbox = {lo, hi - lo};
    transform_box(bbox, trans);
}

void HeightField::translate(const Vector3& v) {
    transform(translate_transform(v));
}

void HeightField::rotate(const Vector3& degrees) {
    transform(rotate_transform(degrees));
}

void HeightField::scale(const Vector3& s) {
    transform(scale_transform(s));
}

void HeightField::transform(const Transform& t) {
    chain_transform(trans, t);
    reset_box();
}

std::unique_ptr<HeightField> new_height_field() {
    return make_or_fail<HeightField>("height field");
}

void setup_height_field(HeightField& hf, const Image& image) {
    const double w = image.iwidth, h = image.iheight;
    const bool pot = image.file_type == IMAGE_FILE_POT;
    hf.bounding_box->corner1 = {1.0, 0.0, 1.0};
    hf.bounding_box->corner2 = {pot ? w / 2.0 - 2.0 : w - 2.0, HEIGHT_SCALE, h - 2.0};
    hf.bounding_box->reset_box();
    make_scale_transform(hf.trans, {pot ? 2.0 / w : 1.0 / w, 1.0 / HEIGHT_SCALE, 1.0 / h});
    hf.reset_box();
}

void build_height_grid(HeightField& hf, const Image& image) {
    auto grid = std::make_shared<HeightGrid>();
    HeightGrid& g = *grid;
    g.columns = image.file_type == IMAGE_FILE_POT ? image.iwidth / 2 : image.iwidth;
    g.rows = image.iheight;
    g.block_size = std::ceil(std::sqrt(static_cast<double>(std::max(g.columns, g.rows) + 1)));
    g.inverse_block_size = 1.0 / g.block_size;
    g.block_columns = static_cast<int>(std::ceil((g.columns + 1) * g.inverse_block_size));
    g.block_rows = static_cast<int>(std::ceil((g.rows + 1) * g.inverse_block_size));
    const auto stride = static_cast<std::size_t>(g.columns + 1);
    try {
        g.block_ranges.assign(
            static_cast<std::size_t>(g.block_columns) * static_cast<std::size_t>(g.block_rows),
            HeightRange{});
    } catch (const std::bad_alloc&) {
        fatal("Cannot allocate memory for height field buffer\n");
    }
    try {
        g.heights.assign(static_cast<std::size_t>(g.rows + 1) * stride, 0);
    } catch (const std::bad_alloc&) {
        out_of_memory_for_grid();
    }
    const int bs = static_cast<int>(g.block_size);
    auto widen = [&g](int bx, int bz, std::uint16_t height) {
        if (bx < 0 || bz < 0 || bx >= g.block_columns || bz >= g.block_rows) return;
        HeightRange& r =
            g.block_ranges[static_cast<std::size_t>(bx) * static_cast<std::size_t>(g.block_rows) +
                           static_cast<std::size_t>(bz)];
        r.lowest = std::min(r.lowest, height);
        r.highest = std::max(r.highest, height);
    };
    for (int z = 0; z <= g.rows; ++z) {
        for (int x = 0; x <= g.columns; ++x) {
            std::uint16_t height = 0;
            if (x < g.columns && z < g.rows)
                height = picture_height(image, g.columns, g.rows, x, z);
            else if (z == g.rows)
                height = g.heights[static_cast<std::size_t>(z - 1) * stride + static_cast<std::size_t>(x)];
            else
                height = g.heights[static_cast<std::size_t>(z) * stride + static_cast<std::size_t>(x - 1)];
            g.heights[static_cast<std::size_t>(z) * stride + static_cast<std::size_t>(x)] = height;
            // A point on a block's edge belongs to the blocks on both sides.
            const int bx = x / bs, bz = z / bs;
            widen(bx, bz, height);
            if (x % bs == 0) widen(bx - 1, bz, height);
            if (z % bs == 0) widen(bx, bz - 1, height);
            if (x % bs == 0 && z % bs == 0) widen(bx - 1, bz - 1, height);
        }
    }
    if (hf.smooth) compute_smooth_normals(g);
    hf.grid = std::move(grid);
}

}  // namespace zeltra
