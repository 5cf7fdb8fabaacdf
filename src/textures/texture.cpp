#include "textures/texture.h"

#include <cmath>

#include "base/report.h"
#include "base/scene_error.h"
#include "textures/image_map.h"
#include "textures/noise.h"

namespace zeltra {

namespace {

// Tiles are shifted like the checker so that faces at integer coordinates are not on a boundary.
constexpr double TILE_SHIFT = 0.001;

std::unique_ptr<Texture> clone_list(const Texture* t);

std::unique_ptr<Texture> clone_layer(const Texture& t) {
    auto c = std::make_unique<Texture>();
    c->kind = t.kind;
    switch (t.kind) {
        case TEXTURE_PLAIN:
            c->pigment = clone_pigment(t.pigment.get());
            c->normal = clone_normal(t.normal.get());
            c->finish = clone_finish(t.finish.get());
            break;
        case TEXTURE_TILES:
            c->transform = clone_transform(t.transform.get());
            c->first_list = clone_list(t.first_list.get());
            c->second_list = clone_list(t.second_list.get());
            break;
        case TEXTURE_MATERIAL_MAP: {
            c->transform = clone_transform(t.transform.get());
            std::unique_ptr<Texture>* tail = &c->materials;
            for (const Texture* m = t.materials.get(); m; m = m->next_material.get()) {
                *tail = clone_list(m);
                tail = &(*tail)->next_material;
            }
            c->image = t.image;
            c->count = t.count;
            break;
        }
        default:
            break;
    }
    return c;
}

std::unique_ptr<Texture> clone_list(const Texture* t) {
    std::unique_ptr<Texture> head;
    std::unique_ptr<Texture>* tail = &head;
    for (; t; t = t->next_layer.get()) {
        *tail = clone_layer(*t);
        tail = &(*tail)->next_layer;
    }
    return head;
}

}  // namespace

std::unique_ptr<Texture> new_texture() {
    return std::make_unique<Texture>();
}

std::unique_ptr<Texture> new_tiles_texture() {
    auto t = std::make_unique<Texture>();
    t->kind = TEXTURE_TILES;
    return t;
}

std::unique_ptr<Texture> new_material_texture() {
    auto t = std::make_unique<Texture>();
    t->kind = TEXTURE_MATERIAL_MAP;
    return t;
}

std::unique_ptr<Finish> new_finish() {
    return std::make_unique<Finish>();
}

std::unique_ptr<Finish> clone_finish(const Finish* f) {
    return f ? std::make_unique<Finish>(*f) : nullptr;
}

Texture* prepend_layers(Texture* list, Texture* old) {
    if (!list) return old;
    Texture* last = list;
    while (last->next_layer) last = last->next_layer.get();
    last->next_layer.reset(old);
    return list;
}

Texture* clone_textures(const Texture* t) {
    return clone_list(t).release();
}

void free_textures(Texture* t) {
    // Unlink the layers first so that a long list is released in a loop, not by deep recursion.
    while (t) {
        Texture* below = t->next_layer.release();
        delete t;
        t = below;
    }
}

void transform_textures(Texture* t, const Transform& m) {
    for (; t; t = t->next_layer.get()) {
        switch (t->kind) {
            case TEXTURE_PLAIN:
                transform_pigment(t->pigment.get(), m);
                transform_normal(t->normal.get(), m);
                break;
            case TEXTURE_TILES:
                if (!t->transform) t->transform = new_transform();
                chain_transform(*t->transform, m);
                transform_textures(t->first_list.get(), m);
                transform_textures(t->second_list.get(), m);
                break;
            case TEXTURE_MATERIAL_MAP:
                if (!t->transform) t->transform = new_transform();
                chain_transform(*t->transform, m);
                for (Texture* material = t->materials.get(); material;
                     material = material->next_material.get())
                    transform_textures(material, m);
                break;
            default:
                break;
        }
    }
}

void translate_textures(Texture* t, const Vector3& v) {
    transform_textures(t, translate_transform(v));
}
void rotate_textures(Texture* t, const Vector3& v) {
    transform_textures(t, rotate_transform(v));
}
void scale_textures(Texture* t, const Vector3& v) {
    transform_textures(t, scale_transform(v));
}

void prepare_textures(Texture* t) {
    for (; t; t = t->next_layer.get()) {
        switch (t->kind) {
            case TEXTURE_PLAIN:
                prepare_pigment(t->pigment.get());
                prepare_normal(t->normal.get());
                if (!t->finish) t->finish = new_finish();
                break;
            case TEXTURE_TILES:
                // An empty list would leave the shading without a texture where its tiles lie.
                if (!t->first_list || !t->second_list)
                    raise_scene_error("Tiles need at least one texture on each side of tile2");
                prepare_textures(t->first_list.get());
                prepare_textures(t->second_list.get());
                break;
            case TEXTURE_MATERIAL_MAP:
                for (Texture* material = t->materials.get(); material;
                     material = material->next_material.get())
                    prepare_textures(material);
                break;
            default:
                break;
        }
    }
}

const Texture* resolve_texture(const Texture* t, const Vector3& point, bool debugging) {
    while (t && t->kind != TEXTURE_PLAIN) {
        switch (t->kind) {
            case TEXTURE_TILES: {
                // Every tiles record carries the whole transform from its own space to object space
                // (transforms of enclosing tiles are composed onto it), so each level starts from the
                // object-space point.
                Vector3 p = point;
                if (t->transform) xform_point_inverse(p, p, *t->transform);
                const double k =
                    std::trunc(pattern_floor(p.x + TILE_SHIFT) + pattern_floor(p.y + TILE_SHIFT) +
                               pattern_floor(p.z + TILE_SHIFT));
                t = std::fmod(k, 2.0) != 0.0 ? t->first_list.get() : t->second_list.get();
                break;
            }
            case TEXTURE_MATERIAL_MAP:
                t = material_map_texture(point, *t, debugging);
                break;
            default:
                fatal_close("Bad texture type: %d\n", t->kind);
        }
    }
    return t;
}

}  // namespace zeltra
