#include "textures/pigment.h"

#include <cmath>
#include <cstdint>
#include <numbers>

#include "base/report.h"
#include "base/scene_error.h"
#include "textures/image_map.h"
#include "textures/noise.h"
#include "textures/pattern_fields.h"

namespace zeltra {

namespace {

// Points are held inside this range before a pattern is evaluated, so that the patterns' own
// floors and integer conversions stay well defined far from the origin.
constexpr double PATTERN_COORDINATE_LIMIT = 1e17;

// Checker cells are shifted by this much so that faces at integer coordinates do not sit on a
// cell boundary, where rounding would make the colour flicker.
constexpr double CHECKER_SHIFT = 0.001;

// Hexagon tiling constants: 3 * sqrt(3) (the height of one row pair) and sqrt(3) / 2.
constexpr double HEXAGON_ROW_PAIR = 5.196152424;
constexpr double HEXAGON_ROW_HEIGHT = 0.866025404;

constexpr Colour PAINTED_WHITE{1, 1, 1, 0};
constexpr Colour PAINTED_GREEN{0, 1, 0, 0};

// A point this close to the y axis is taken to lie on it, where the angle is undefined.
constexpr double RADIAL_AXIS_TOLERANCE = 0.001;

ColourMap* builtin_map_for(int kind) {
    switch (kind) {
        case PIGMENT_BOZO:
            return bozo_map();
        case PIGMENT_MARBLE:
            return marble_map();
        case PIGMENT_WOOD:
            return wood_map();
        case PIGMENT_SPOTTED:
        case PIGMENT_GRANITE:
        case PIGMENT_GRADIENT:
        case PIGMENT_ONION:
        case PIGMENT_LEOPARD:
            return grey_ramp_map();
        case PIGMENT_AGATE:
            return agate_map();
        case PIGMENT_MANDEL:
            return mandel_map();
        case PIGMENT_RADIAL:
            return radial_map();
        default:
            return nullptr;
    }
}

// Written so that NaN fails the first test and is held at the lower limit, keeping the integer
// conversions of the patterns defined.
inline double clamp_coordinate(double v) {
    if (!(v >= -PATTERN_COORDINATE_LIMIT)) return -PATTERN_COORDINATE_LIMIT;
    return v > PATTERN_COORDINATE_LIMIT ? PATTERN_COORDINATE_LIMIT : v;
}

inline void add_colour(Colour& colour, const Colour& q) {
    colour = colour_add(colour, q);
}

inline void add_from_map(Colour& colour, const Pigment& p, double v) {
    Colour q;
    colour_map_lookup(q, p, v);
    add_colour(colour, q);
}

// The colour of the first entry whose value is at least r (the last entry when none is), for
// the patterns that pick whole entries without blending.
inline const Colour* entry_at_least(const ColourMap* map, double r) {
    if (!map || map->entries.empty()) return nullptr;
    for (const auto& e : map->entries)
        if (e.value >= r) return &e.colour;
    return &map->entries.back().colour;
}

inline double frac(double u) {
    return u - std::floor(u);
}

void checker(Colour& colour, const Pigment& p, const Vector3& point) {
    const ColourMap* map = p.colour_map;
    if (!map || map->entries.empty()) return;
    const double n = map->count();
    // A frequency above the entry count makes m 0 and the cell number NaN, which selects the
    // last entry: all of it is floating-point arithmetic, so nothing undefined happens.
    const double m = std::trunc(n / p.frequency);
    auto reduced = [m](double u) {
        const double u1 = u + CHECKER_SHIFT;
        return u1 - pattern_floor(u1 / m) * m + CHECKER_SHIFT;
    };
    const double k =
        pattern_floor(reduced(point.x)) + pattern_floor(reduced(point.y)) + pattern_floor(reduced(point.z));
    const double r = std::fmod(pattern_floor(k * p.frequency + std::trunc(p.phase)), n);
    add_colour(colour, *entry_at_least(map, r));
}

inline int modulo6(int v) {
    return ((v % 6) + 6) % 6;
}

int hexagon_index(double x, double z) {
    if (z < 0.0) z = HEXAGON_ROW_PAIR - std::fabs(z);
    double xs = std::fabs(x) / 0.5;
    xs -= 6.0 * std::floor(xs / 6.0);
    double zs = z / HEXAGON_ROW_HEIGHT;
    zs -= 6.0 * std::floor(zs / 6.0);
    // Far from the origin the reductions round outside [0, 6); the index is still taken modulo 6
    // into 0..5 so that it always names a cell of the tiling.
    const int i = modulo6(static_cast<int>(pattern_floor(xs)));
    const int j = modulo6(static_cast<int>(pattern_floor(zs)));
    if (i == 0 || i == 5) {
        if (j == 0 || j == 5) return 0;
        return (j == 1 || j == 2) ? 1 : 2;
    }
    if (i == 2 || i == 3) {
        if (j == 0 || j == 1) return 2;
        return (j == 2 || j == 3) ? 0 : 1;
    }
    double xf = xs - i;
    const double zf = zs - j;
    if ((i + j) % 2 != 0) xf = 1.0 - xf;
    if (xf == 0.0) xf = 0.0001;
    const int column = j % 3;  // j in {0, 3}, {1, 4} or {2, 5}
    if (zf / xf < 1.0) {
        static constexpr int below[3] = {0, 2, 1};
        return below[column];
    }
    static constexpr int above[3] = {2, 1, 0};
    return above[column];
}

void hexagon(Colour& colour, const Pigment& p, const Vector3& point) {
    const int h = hexagon_index(point.x, point.z);
    const double r = std::fmod(h + std::trunc(p.phase), 3.0);
    if (const Colour* c = entry_at_least(p.colour_map, r)) add_colour(colour, *c);
}

void painted_checker(Colour& colour, const Pigment& p, const Vector3& point, bool debugging) {
    if (debugging) print_out("checker %g %g %g\n", point.x, point.y, point.z);
    Colour first = PAINTED_WHITE, second = PAINTED_GREEN;
    if (p.colour_map) {
        colour_map_lookup(first, p, 0.1);
        colour_map_lookup(second, p, 0.9);
    }
    const auto k =
        static_cast<std::int64_t>(pattern_floor(point.x)) + static_cast<std::int64_t>(pattern_floor(point.z));
    colour = (k % 2 != 0) ? first : second;
}

double mandel(const Pigment& p, double x, double y) {
    // A limit of 0 would give 0 / 0; such a pigment takes the value 0.
    if (p.iterations <= 0) return 0.0;
    double a = x, b = y;
    int i = 0;
    while (i < p.iterations) {
        const double na = x + a * a - b * b;
        const double nb = y + 2.0 * a * b;
        a = na;
        b = nb;
        if (a * a + b * b > 4.0) break;
        ++i;
    }
    return static_cast<double>(i) / p.iterations;
}

}  // namespace

std::unique_ptr<Pigment> new_pigment() {
    return std::make_unique<Pigment>();
}

std::unique_ptr<Pigment> clone_pigment(const Pigment* p) {
    if (!p) return nullptr;
    auto c = std::make_unique<Pigment>();
    copy_pattern_fields(*c, *p);
    if (p->colour) c->colour = std::make_unique<Colour>(*p->colour);
    c->quick_colour = p->quick_colour;
    c->colour_map = take_colour_map(p->colour_map);
    c->gradient = p->gradient;
    c->agate_turb = p->agate_turb;
    c->iterations = p->iterations;
    return c;
}

void free_pigment(Pigment* p) {
    delete p;
}

void set_colour_map(Pigment& p, ColourMap* map) {
    if (map == p.colour_map) {
        // Taking over a second reference to the map already held: keep one.
        release_colour_map(map);
        return;
    }
    release_colour_map(p.colour_map);
    p.colour_map = map;
}

void transform_pigment(Pigment* p, const Transform& t) {
    chain_pattern_transform(p, t);
}

void translate_pigment(Pigment* p, const Vector3& v) {
    transform_pigment(p, translate_transform(v));
}

void rotate_pigment(Pigment* p, const Vector3& v) {
    transform_pigment(p, rotate_transform(v));
}

void scale_pigment(Pigment* p, const Vector3& v) {
    transform_pigment(p, scale_transform(v));
}

void prepare_pigment(Pigment* p) {
    if (!p) raise_scene_error("Missing pigment");
    if (p->flags & PATTERN_PREPARED) return;
    if (p->kind == PIGMENT_NONE) {
        p->kind = PIGMENT_COLOUR;
        p->colour = std::make_unique<Colour>();
        warn_scene("No pigment type given", 1.5);
    }
    p->flags |= PATTERN_PREPARED;
    if (p->kind == PIGMENT_COLOUR) {
        p->transform.reset();
        p->turbulence = {0, 0, 0};
    }
    if (!p->colour_map) p->colour_map = builtin_map_for(p->kind);
}

void colour_map_lookup(Colour& colour, const Pigment& p, double value) {
    if (!p.colour_map) {
        colour = {};
        return;
    }
    double w = std::fmod(value * p.frequency + p.phase, 1.00001);
    if (w < 0.0) w -= std::floor(w);
    colour = colour_map_at(*p.colour_map, w);
}

void evaluate_pigment(Colour& colour, const Pigment& p, const Vector3& object_point,
                      PatternContext& context) {
    Vector3 point = object_point;
    if (p.transform) xform_point_inverse(point, point, *p.transform);

    // Marble and wood apply turbulence in their own way; a single colour has none.
    const bool own_turbulence = p.kind == PIGMENT_NONE || p.kind == PIGMENT_COLOUR ||
                                p.kind == PIGMENT_MARBLE || p.kind == PIGMENT_WOOD;
    if (!own_turbulence && (p.flags & PATTERN_TURBULENCE)) {
        Vector3 d;
        VectorTurbulence(d, point, p.omega, p.lambda, p.octaves, context.stats);
        point += mul(d, p.turbulence);
    }
    point = {clamp_coordinate(point.x), clamp_coordinate(point.y), clamp_coordinate(point.z)};
    const double x = point.x, y = point.y, z = point.z;

    switch (p.kind) {
        case PIGMENT_NONE:
            colour = {};
            return;
        case PIGMENT_COLOUR:
            if (p.colour) add_colour(colour, *p.colour);
            return;
        case PIGMENT_BOZO:
        case PIGMENT_SPOTTED:
            add_from_map(colour, p, Noise(point, context.stats));
            return;
        case PIGMENT_MARBLE: {
            const double t =
                (p.flags & PATTERN_TURBULENCE)
                    ? Turbulence(point, p.omega, p.lambda, p.octaves, context.stats) * p.turbulence.x
                    : 0.0;
            add_from_map(colour, p, tent_wave(x + t));
            return;
        }
        case PIGMENT_WOOD: {
            Vector3 d;
            VectorTurbulence(d, point, p.omega, p.lambda, p.octaves, context.stats);
            const double a = x + table_sine((x + d.x) * p.turbulence.x);
            const double b = y + table_sine((y + d.y) * p.turbulence.y);
            add_from_map(colour, p, tent_wave(std::sqrt(a * a + b * b)));
            return;
        }
        case PIGMENT_AGATE: {
            const double t = Turbulence(point, p.omega, p.lambda, p.octaves, context.stats) * p.agate_turb;
            const double s = (table_sine(1.1 * z + 1.3 * t) + 1.0) * 0.5;
            add_from_map(colour, p, s <= 0.0 ? 0.0 : std::pow(std::fmin(s, 1.0), 0.77));
            return;
        }
        case PIGMENT_GRANITE: {
            double v = 0.0, scale = 4.0, weight = 1.0;
            for (int k = 0; k < 6; ++k) {
                v += std::fabs(0.5 - Noise(point * scale, context.stats)) * weight;
                scale *= 2.0;
                weight *= 0.5;
            }
            add_from_map(colour, p, v);
            return;
        }
        case PIGMENT_GRADIENT: {
            double v = 0.0;
            if (p.gradient.x != 0.0) v += frac(std::fabs(x));
            if (p.gradient.y != 0.0) v += frac(std::fabs(y));
            if (p.gradient.z != 0.0) v += frac(std::fabs(z));
            if (v > 1.0) v = std::fmod(v, 1.0);
            add_from_map(colour, p, v);
            return;
        }
        case PIGMENT_ONION:
            add_from_map(colour, p, std::fmod(std::sqrt(x * x + y * y + z * z), 1.0));
            return;
        case PIGMENT_LEOPARD: {
            const double s = (std::sin(x) + std::sin(y) + std::sin(z)) / 3.0;
            add_from_map(colour, p, s * s);
            return;
        }
        case PIGMENT_RADIAL: {
            const bool on_axis = std::fabs(x) < RADIAL_AXIS_TOLERANCE && std::fabs(z) < RADIAL_AXIS_TOLERANCE;
            add_from_map(
                colour, p,
                on_axis ? 0.25 : (std::atan2(x, z) + std::numbers::pi) / (2.0 * std::numbers::pi) + 0.25);
            return;
        }
        case PIGMENT_MANDEL:
            add_from_map(colour, p, mandel(p, x, y));
            return;
        case PIGMENT_CHECKER:
            checker(colour, p, point);
            return;
        case PIGMENT_HEXAGON:
            hexagon(colour, p, point);
            return;
        case PIGMENT_IMAGE_MAP:
            if (p.image) image_map_colour(point, *p.image, colour, context.debugging);
            return;
        case PIGMENT_PAINTED1: {
            if (context.debugging) print_out("painted1 %g %g %g\n", x, y, z);
            Vector3 d;
            DNoise(d, point, context.stats);
            colour.red += d.x;
            colour.green += d.y;
            colour.blue += d.z;
            return;
        }
        case PIGMENT_PAINTED2:
            painted_checker(colour, p, point, context.debugging);
            return;
        default:
            return;  // kinds no statement produces add nothing
    }
}

}  // namespace zeltra
