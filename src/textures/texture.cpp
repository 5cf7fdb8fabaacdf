#include "textures/texture.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <span>
#include <vector>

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
    old = unshare_textures(old);
    // With nothing to hang below, the list (which others may hold) is left untouched.
    if (!old) return list;
    // Hanging a list below changes the last layer.
    list = unshare_textures(list);
    Texture* last = list;
    while (last->next_layer) last = last->next_layer.get();
    last->next_layer.reset(old);
    return list;
}

Texture* clone_textures(const Texture* t) {
    return clone_list(t).release();
}

namespace {

std::atomic_ref<std::uint32_t> holders_of(const Texture* t) {
    return std::atomic_ref<std::uint32_t>(t->holders);
}

}  // namespace

std::uint32_t holder_count(const Texture* t) {
    return holders_of(t).load(std::memory_order_acquire);
}

Texture* share_textures(const Texture* t) {
    if (t) holders_of(t).fetch_add(1, std::memory_order_relaxed);
    // Only the count changes through a shared list, and the count is kept apart from the values.
    return const_cast<Texture*>(t);
}

Texture* unshare_textures(Texture* t) {
    if (!t || holder_count(t) == 1) return t;
    // The copy is made before the hold is given up: another holder may let go meanwhile.
    Texture* copy = clone_textures(t);
    free_textures(t);
    return copy;
}

void free_textures(Texture* t) {
    // The last holder's release is ordered after every other holder's use of the list.
    if (t && holders_of(t).fetch_sub(1, std::memory_order_acq_rel) > 1) return;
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

namespace zeltra {

namespace {

// Every field that the records below keep. A new field must be written by TextureWords too, or
// two lists that differ in it would be taken for the same one.
static_assert(sizeof(Texture) == 104, "a field was added to Texture: write it in TextureWords");
static_assert(sizeof(Pigment) == 176, "a field was added to Pigment: write it in TextureWords");
static_assert(sizeof(Tnormal) == 96, "a field was added to Tnormal: write it in TextureWords");
static_assert(sizeof(Finish) == 96, "a field was added to Finish: write it in TextureWords");

using FinishWords = std::array<std::uint64_t, 12>;

// The values of a finish, doubles bit for bit.
FinishWords finish_words(const Finish& f) {
    FinishWords words{};
    std::size_t i = 0;
    for (const double d : {f.reflection, f.ambient, f.diffuse, f.brilliance, f.ior, f.refraction, f.specular,
                           f.roughness, f.phong, f.phong_size, f.crand})
        words[i++] = std::bit_cast<std::uint64_t>(d);
    words[i] = static_cast<std::uint32_t>(f.metallic);
    return words;
}

// The values of a list written out as one row of words in a fixed order, doubles bit for bit and
// shared records (colour maps, images) by address: two lists are alike exactly when their rows
// are equal.
class TextureWords {
  public:
    // Writes over what `out` held, from its start; `out` only grows, so that its storage serves
    // one list after another. count() words are written.
    explicit TextureWords(std::vector<std::uint64_t>& out) : out_(out) {
        if (out_.size() < INITIAL_WORDS) out_.resize(INITIAL_WORDS);
    }
    std::size_t count() const { return count_; }
    TextureWords(const TextureWords&) = delete;
    TextureWords& operator=(const TextureWords&) = delete;

    // False for a list that is not to be compared: one with a material map, and one that
    // refracts, since a refracted ray tells the objects it is inside apart by their lists.
    bool list(const Texture* t) {
        word(0x7e57u);
        for (; t; t = t->next_layer.get()) {
            word(static_cast<std::uint64_t>(t->kind));
            switch (t->kind) {
                case TEXTURE_PLAIN:
                    if (t->finish && t->finish->refraction != 0.0) return false;
                    pigment(t->pigment.get());
                    normal(t->normal.get());
                    finish(t->finish.get());
                    break;
                case TEXTURE_TILES:
                    transform(t->transform.get());
                    if (!list(t->first_list.get()) || !list(t->second_list.get())) return false;
                    break;
                default:
                    return false;
            }
        }
        word(0xe0du);
        return true;
    }

  private:
    static constexpr std::size_t INITIAL_WORDS = 256;

    [[gnu::always_inline]] void word(std::uint64_t w) {
        if (count_ == out_.size()) [[unlikely]]
            out_.resize(2 * count_);
        out_[count_++] = w;
    }
    void number(double d) { word(std::bit_cast<std::uint64_t>(d)); }
    void address(const void* p) { word(reinterpret_cast<std::uintptr_t>(p)); }
    void vector(const Vector3& v) {
        number(v.x);
        number(v.y);
        number(v.z);
    }
    void colour(const Colour& c) {
        number(c.red);
        number(c.green);
        number(c.blue);
        number(c.filter);
    }
    void transform(const Transform* t) {
        word(t ? 1 : 0);
        if (!t) return;
        for (const auto& row : t->matrix)
            for (const double d : row) number(d);
        for (const auto& row : t->inverse)
            for (const double d : row) number(d);
    }
    template <typename Pattern>
    void pattern_fields(const Pattern& p) {
        word(static_cast<std::uint64_t>(static_cast<std::uint32_t>(p.kind)) << 32 |
             static_cast<std::uint32_t>(p.octaves));
        word(p.flags);
        vector(p.turbulence);
        number(p.omega);
        number(p.lambda);
        number(p.frequency);
        number(p.phase);
        address(p.image);
        transform(p.transform.get());
    }
    void pigment(const Pigment* p) {
        word(p ? 1 : 0);
        if (!p) return;
        pattern_fields(*p);
        word(p->colour ? 1 : 0);
        if (p->colour) colour(*p->colour);
        colour(p->quick_colour);
        address(p->colour_map);
        vector(p->gradient);
        number(p->agate_turb);
        word(static_cast<std::uint32_t>(p->iterations));
    }
    void normal(const Tnormal* n) {
        word(n ? 1 : 0);
        if (!n) return;
        pattern_fields(*n);
        number(n->amount);
    }
    void finish(const Finish* f) {
        word(f ? 1 : 0);
        if (!f) return;
        for (const std::uint64_t w : finish_words(*f)) word(w);
    }

    std::vector<std::uint64_t>& out_;
    std::size_t count_ = 0;
};

std::uint64_t hash_words(const std::uint64_t* words, std::size_t count) {
    // Each word mixed in by a multiply; the high half folded into the low at the end, where the
    // table picks its buckets.
    std::uint64_t h = 0xcbf29ce484222325u;
    for (const std::uint64_t w : std::span(words, count)) h = (h ^ w) * 0x9e3779b97f4a7c15u;
    return h ^ (h >> 32);
}

// Releases a list held for the length of a call.
struct Release {
    void operator()(Texture* t) const { free_textures(t); }
};

// The values of a list: the number of words written into the start of `words`, or 0 when the
// list is not to be compared.
std::size_t words_of(const Texture* t, std::vector<std::uint64_t>& words) {
    TextureWords writer(words);
    return writer.list(t) ? writer.count() : 0;
}

bool same_words(const std::uint64_t* a, std::size_t a_count, const std::uint64_t* b, std::size_t b_count) {
    return a_count == b_count && std::equal(a, a + a_count, b);
}

}  // namespace

bool same_textures(const Texture* a, const Texture* b) {
    std::vector<std::uint64_t> wa, wb;
    const std::size_t na = words_of(a, wa), nb = words_of(b, wb);
    return na != 0 && same_words(wa.data(), na, wb.data(), nb);
}

namespace {

// Whether preparing the list would warn of nothing: every pigment in it has a pattern already.
bool prepares_quietly(const Texture* t) {
    for (; t; t = t->next_layer.get()) {
        switch (t->kind) {
            case TEXTURE_PLAIN:
                if (t->pigment && t->pigment->kind == PIGMENT_NONE) return false;
                break;
            case TEXTURE_TILES:
                if (!prepares_quietly(t->first_list.get()) || !prepares_quietly(t->second_list.get()))
                    return false;
                break;
            default:
                for (const Texture* m = t->materials.get(); m; m = m->next_material.get())
                    if (!prepares_quietly(m)) return false;
                break;
        }
    }
    return true;
}

}  // namespace

std::uint64_t texture_hash(const Texture* t) {
    std::vector<std::uint64_t> words;
    return hash_words(words.data(), words_of(t, words));
}

TexturePool::~TexturePool() {
    clear();
}

Texture* TexturePool::hold(Texture* list) {
    if (!list || holder_count(list) != 1) return list;
    const std::size_t count = words_of(list, words_);
    if (count == 0) return list;
    const std::uint64_t hash = hash_words(words_.data(), count);
    const auto [first, last] = lists_.equal_range(hash);
    for (auto it = first; it != last; ++it) {
        const std::vector<std::uint64_t>& held = it->second.words;
        if (same_words(held.data(), held.size(), words_.data(), count)) {
            free_textures(list);
            return share_textures(it->second.list);
        }
    }
    share_finishes(list);
    if (lists_.size() < MAX_LISTS)
        lists_.emplace(hash, Entry{share_textures(list), {words_.begin(), words_.begin() + count}});
    return list;
}

void TexturePool::share_finishes(Texture* list) {
    for (Texture* t = list; t; t = t->next_layer.get()) {
        if (t->kind == TEXTURE_TILES) {
            share_finishes(t->first_list.get());
            share_finishes(t->second_list.get());
        }
        if (t->kind != TEXTURE_PLAIN || !t->finish) continue;
        const FinishWords words = finish_words(*t->finish);
        const std::uint64_t hash = hash_words(words.data(), words.size());
        bool found = false;
        const auto [first, last] = finishes_.equal_range(hash);
        for (auto it = first; it != last && !found; ++it) {
            if (finish_words(*it->second) == words) {
                t->finish = it->second;
                found = true;
            }
        }
        if (!found && finishes_.size() < MAX_LISTS) finishes_.emplace(hash, t->finish);
    }
}

Texture* TexturePool::prepare(Texture* list) {
    if (!list) return nullptr;
    if (holder_count(list) == 1) {
        prepare_textures(list);
        return hold(list);
    }
    if (const auto it = prepared_.find(list); it != prepared_.end()) {
        free_textures(list);
        return share_textures(it->second);
    }
    // Preparing warns only of a pigment without a pattern; a copy that might warn is prepared
    // for each object, so that each warns as it would with a list of its own.
    const bool quiet = prepares_quietly(list);
    std::unique_ptr<Texture, Release> written(list);
    std::unique_ptr<Texture, Release> copy(clone_textures(list));
    prepare_textures(copy.get());
    Texture* prepared = hold(copy.release());
    // Only a copy the pool holds is handed to the next objects: a list that is not to be
    // compared (one that refracts) stays each object's own.
    if (quiet && holder_count(prepared) > 1 && prepared_.size() < MAX_LISTS) {
        prepared_.emplace(list, share_textures(prepared));
        written.release();  // the object's hold on the written list is now the pool's
    }
    return prepared;
}

void TexturePool::clear() {
    for (auto& [hash, entry] : lists_) free_textures(entry.list);
    lists_.clear();
    for (auto& [written, prepared] : prepared_) {
        free_textures(const_cast<Texture*>(written));
        free_textures(prepared);
    }
    prepared_.clear();
    finishes_.clear();
}

}  // namespace zeltra
