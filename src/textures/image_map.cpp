#include "textures/image_map.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/report.h"
#include "geometry/matrix.h"
#include "textures/image.h"
#include "textures/normal.h"
#include "textures/texture.h"

namespace zeltra {

namespace {

constexpr double TWO_PI = 2.0 * std::numbers::pi;
constexpr double BYTE_SCALE = 255.0;
// Moves a point that falls exactly on a pixel edge into the pixel it starts, so that rounding
// of the projection does not make neighbouring points alternate between two pixels.
constexpr double PIXEL_NUDGE = 0.001;
// Below this the surface normal is taken as parallel to the y axis, where the bump map's frame
// is built on x instead.
constexpr double PARALLEL_TOLERANCE = 1e-9;
constexpr double UP_TOLERANCE = 0.001;
// Intensity weights of red, green and blue.
constexpr double GREY_RED = 0.229, GREY_GREEN = 0.587, GREY_BLUE = 0.114;

// The angle of (a, b) on a circle of radius r, from 0 to 2 pi, measured from the a axis. The
// cosine is held to [-1, 1] against rounding, which would otherwise give no angle at all.
double angle(double a, double b, double r) {
    if (b == 0.0) return a > 0.0 ? 0.0 : std::numbers::pi;
    const double t = std::acos(std::clamp(a / r, -1.0, 1.0));
    return b < 0.0 ? TWO_PI - t : t;
}

// Brings a value into [0, size) when it lies within one size of it.
double wrap_once(double v, double size) {
    if (v < 0.0) return v + size;
    if (v >= size) return v - size;
    return v;
}

// The pixel index of a coordinate already wrapped once. A coordinate a hair below 0 that the
// wrap turned into exactly the size (or anything a file's odd size left outside) is held in.
int pixel_index(double v, int size) {
    const int i = v >= 0.0 && v < size ? static_cast<int>(v) : 0;
    return std::min(i, size - 1);
}

// One pixel as the interpolations weigh it.
struct Sample {
    double red = 0.0, green = 0.0, blue = 0.0, filter = 0.0, index = -1.0;
};

// The pixel at a column and row (each wrapped once). Rows or columns a picture lacks are black,
// index 0; indices beyond the colour map find a black entry.
Sample fetch(const Image& image, double column, double row, bool debugging) {
    Sample s;
    if (image.iwidth <= 0 || image.iheight <= 0) return s;
    const int ci = pixel_index(wrap_once(column, image.width), image.iwidth);
    const int ri = pixel_index(wrap_once(row, image.height), image.iheight);
    const auto c = static_cast<std::size_t>(ci), r = static_cast<std::size_t>(ri);
    if (image.colour_map_size > 0) {
        const auto& rows = image.index_rows();
        const int index = r < rows.size() && c < rows[r].size() ? rows[r][c] : 0;
        if (static_cast<std::size_t>(index) < image.colour_map.size()) {
            const ImageColour& e = image.colour_map[static_cast<std::size_t>(index)];
            s = {e.red / BYTE_SCALE, e.green / BYTE_SCALE, e.blue / BYTE_SCALE, e.filter / BYTE_SCALE, 0.0};
        }
        s.index = index;
        if (debugging) print_out("\n no_interpolation index %d xc %d yc %d \n", index, ci, ri);
        return s;
    }
    const auto& rows = image.colour_rows();
    if (r < rows.size()) {
        const ImageLine& line = rows[r];
        if (c < line.red.size() && c < line.green.size() && c < line.blue.size())
            s = {line.red[c] / BYTE_SCALE, line.green[c] / BYTE_SCALE, line.blue[c] / BYTE_SCALE, 0.0, -1.0};
    }
    if (debugging) print_out("\n no_interpolation index %d xc %d yc %d \n", -1, ci, ri);
    return s;
}

void add_sample(Colour& colour, const Sample& s) {
    colour.red += s.red;
    colour.green += s.green;
    colour.blue += s.blue;
    colour.filter += s.filter;
}

Sample weighted(const Sample (&s)[4], const double (&w)[4], double total) {
    Sample out{0, 0, 0, 0, 0};
    for (int k = 0; k < 4; ++k) {
        out.red += s[k].red * w[k];
        out.green += s[k].green * w[k];
        out.blue += s[k].blue * w[k];
        out.filter += s[k].filter * w[k];
        out.index += s[k].index * w[k];
    }
    out.red /= total;
    out.green /= total;
    out.blue /= total;
    out.filter /= total;
    out.index /= total;
    return out;
}

}  // namespace

bool map_point(const Vector3& p, const Image& image, double& column, double& row, bool debugging) {
    const double w = image.width, h = image.height;
    const double x = p.x, y = p.y, z = p.z;
    column = 0.0;
    row = 0.0;
    switch (image.map_type) {
        case IMAGE_MAP_SPHERICAL: {
            const double l = std::sqrt(x * x + y * y + z * z);
            if (l == 0.0) return false;
            const double xl = x / l, zl = z / l;
            const double r = std::sqrt(xl * xl + zl * zl);
            column = r == 0.0 ? 0.0 : angle(xl, zl, r) / TWO_PI * w;
            row = (std::asin(std::clamp(y / l, -1.0, 1.0)) / std::numbers::pi + 0.5) * h;
            break;
        }
        case IMAGE_MAP_CYLINDRICAL: {
            if (image.once && (y < 0.0 || y > 1.0)) return false;
            row = std::fmod(y * h, h);
            const double l = std::sqrt(x * x + y * y + z * z);
            if (l == 0.0) return false;
            const double xl = x / l, zl = z / l;
            const double r = std::sqrt(xl * xl + zl * zl);
            if (r == 0.0) return false;
            column = angle(xl, zl, r) / TWO_PI * w;
            break;
        }
        case IMAGE_MAP_TORUS: {
            const double major = image.gradient.x;
            const double r = std::sqrt(x * x + z * z);
            if (r == 0.0) return false;
            column = angle(x, z, r) / TWO_PI * w;
            const double d = r - major;
            const double tube = std::sqrt(d * d + y * y);
            // A point on the tube's centre line has no angle around the tube.
            if (tube == 0.0) return false;
            const double around = std::acos(std::clamp(-d / tube, -1.0, 1.0));
            row = (y > 0.0 ? TWO_PI - around : around) / TWO_PI * h;
            break;
        }
        default: {
            const double coordinates[3] = {x, y, z};
            const double axes[3] = {image.gradient.x, image.gradient.y, image.gradient.z};
            for (int k = 0; k < 3; ++k) {
                if (axes[k] == 0.0) continue;
                if (image.once && (coordinates[k] < 0.0 || coordinates[k] > 1.0)) return false;
                if (axes[k] > 0.0)
                    column = std::fmod(coordinates[k] * w, w);
                else
                    row = std::fmod(coordinates[k] * h, h);
            }
            break;
        }
    }
    column += PIXEL_NUDGE;
    row += PIXEL_NUDGE;
    row = h - row;  // rows count from the top
    column = wrap_once(column, w);
    row = wrap_once(row, h);
    if (debugging)
        print_out("\nmap %g %g %g xcoor %g ycoor %g ih %d iw %d\n", x, y, z, column, row, image.iheight,
                  image.iwidth);
    // Written so that a value that is not a number fails too.
    if (!(column >= 0.0 && column < w) || !(row >= 0.0 && row < h))
        fatal_close("\nPicture index out of range\n");
    return true;
}

void image_pixel(const Image& image, double column, double row, Colour& colour, int& index, bool debugging) {
    const Sample s = fetch(image, column, row, debugging);
    add_sample(colour, s);
    index = static_cast<int>(s.index);
}

void interpolated_pixel(const Image& image, double column, double row, Colour& colour, int& index,
                        bool debugging) {
    const double ci = std::trunc(column), ri = std::trunc(row);
    const double fx = column - ci, fy = row - ri;
    Sample s[4];
    double weights[4];
    double total = 1.0;
    if (image.interpolation == IMAGE_INTERPOLATE_BILINEAR) {
        s[0] = fetch(image, ci + 1, ri, debugging);
        s[1] = fetch(image, ci, ri, debugging);
        s[2] = fetch(image, ci + 1, ri - 1, debugging);
        s[3] = fetch(image, ci, ri - 1, debugging);
        weights[0] = fx * fy;
        weights[1] = fy * (1.0 - fx);
        weights[2] = fx * (1.0 - fy);
        weights[3] = (1.0 - fx) * (1.0 - fy);
    } else {
        s[0] = fetch(image, ci, ri - 1, debugging);
        s[1] = fetch(image, ci + 1, ri - 1, debugging);
        s[2] = fetch(image, ci, ri, debugging);
        s[3] = fetch(image, ci + 1, ri, debugging);
        if (fx != 0.0 || fy != 0.0) {
            // Each pixel weighs by the reciprocal of its squared distance; at a pixel's own corner
            // that distance is 0, which the exact case below and the tiny floor here keep finite.
            const double d[4] = {fx * fx + fy * fy, (1 - fx) * (1 - fx) + fy * fy,
                                 fx * fx + (1 - fy) * (1 - fy), (1 - fx) * (1 - fx) + (1 - fy) * (1 - fy)};
            total = 0.0;
            for (int k = 0; k < 4; ++k) {
                weights[k] = 1.0 / std::max(d[k], 1e-300);
                total += weights[k];
            }
        }
    }
    Sample value;
    if (fx == 0.0 && fy == 0.0)
        value = s[0];
    else
        value = weighted(s, weights, total);
    add_sample(colour, value);
    index = static_cast<int>(std::trunc(0.5 + value.index));
}

void lookup_pixel(const Image& image, double column, double row, Colour& colour, int& index, bool debugging) {
    if (image.interpolation == IMAGE_INTERPOLATE_BILINEAR ||
        image.interpolation == IMAGE_INTERPOLATE_NORMALISED)
        interpolated_pixel(image, column, row, colour, index, debugging);
    else
        image_pixel(image, column, row, colour, index, debugging);
}

void image_map_colour(const Vector3& point, const Image& image, Colour& colour, bool debugging) {
    double column = 0.0, row = 0.0;
    if (!map_point(point, image, column, row, debugging)) {
        colour = {1.0, 1.0, 1.0, 1.0};
        return;
    }
    int index = 0;
    lookup_pixel(image, column, row, colour, index, debugging);
}

void bump_map_normal(const Vector3& point, const Tnormal& bump, Vector3& normal, bool debugging) {
    if (!bump.image) return;
    const Image& image = *bump.image;
    double column = 0.0, row = 0.0;
    if (!map_point(point, image, column, row, debugging)) return;
    const double at[3][2] = {{column, row}, {column - 1.0, row + 1.0}, {column + 1.0, row + 1.0}};
    const bool by_intensity = image.colour_map_size == 0 || image.use_colour;
    double heights[3];
    for (int k = 0; k < 3; ++k) {
        Colour c;
        int index = 0;
        lookup_pixel(image, wrap_once(at[k][0], image.width), wrap_once(at[k][1], image.height), c, index,
                     debugging);
        heights[k] =
            bump.amount * (by_intensity ? GREY_RED * c.red + GREY_GREEN * c.green + GREY_BLUE * c.blue
                                        : static_cast<double>(index));
    }
    if (debugging) print_out("Bump Map %g %g %g xcoor %g ycoor %g\n", point.x, point.y, point.z, column, row);
    const Vector3 a{0.0, heights[0], 0.0}, b{0.0, heights[1], 1.0}, d{1.0, heights[2], 1.0};
    const Vector3 n = normalize(cross(d - b, a - b));
    Vector3 t = cross(normal, Vector3{0.0, 1.0, 0.0});
    if (length(t) < PARALLEL_TOLERANCE) {
        normal = std::fabs(normal.y - 1.0) < UP_TOLERANCE ? Vector3{0.0, 1.0, 0.0} : Vector3{0.0, -1.0, 0.0};
        t = {1.0, 0.0, 0.0};
    }
    t = normalize(t);
    const Vector3 s = normalize(cross(t, normal));
    normal = normalize(n.x * t + n.y * normal + n.z * s);
}

const Texture* material_map_texture(const Vector3& object_point, const Texture& map, bool debugging) {
    const Texture* material = map.materials.get();
    if (!material || !map.image) return material;
    Vector3 point = object_point;
    if (map.transform) xform_point_inverse(point, point, *map.transform);
    const Image& image = *map.image;
    int number = 0;
    double column = 0.0, row = 0.0;
    if (map_point(point, image, column, row, debugging)) {
        Colour c;
        int index = 0;
        lookup_pixel(image, column, row, c, index, debugging);
        number = image.colour_map_size > 0 ? index : static_cast<int>(std::trunc(c.red * BYTE_SCALE));
    }
    // An interpolated index between entries can come out below 0 only through a negative
    // weight, which none has; held at 0 all the same.
    number = std::max(number, 0);
    if (map.count > 0 && number > map.count) number %= map.count;
    for (int k = 0; k < number && material->next_material; ++k) material = material->next_material.get();
    return material;
}

}  // namespace zeltra
