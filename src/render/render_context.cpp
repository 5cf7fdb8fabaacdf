/*
 * Sizes one context's scratch storage from the frame's light list, then keeps each light's last
 * blocker in a list searched by the light's address.
 */
#include "render/render_context.h"

#include <algorithm>

#include "render/frame.h"
#include "render/light_source.h"

namespace zeltra {

RenderContext::RenderContext(const Frame& scene, bool debugging)
    : HitContext(scene.max_intersections), patterns{stats, debugging} {
    std::size_t cells = 0;
    std::size_t lights = 0;
    for (const LightSource* light = scene.light_sources; light != nullptr; light = light->next_light_source) {
        ++lights;
        // Lights of 8 x 8 and 4 x 4 samples give 64 cells, not 80, since they take turns in the
        // grid.
        if (light->area_light) cells = std::max(cells, area_light_cells(*light));
    }
    sample_grid.resize(cells);
    shadow_cache_.reserve(lights);
}

const Object* RenderContext::shadow_cache_object(const LightSource& light) const {
    for (const CacheSlot& slot : shadow_cache_)
        if (slot.light == &light) return slot.object;
    // No slot yet: nothing was stored for this light.
    return nullptr;
}

void RenderContext::set_shadow_cache_object(const LightSource& light, const Object* object) {
    for (CacheSlot& slot : shadow_cache_) {
        if (slot.light == &light) {
            slot.object = object;
            return;
        }
    }
    // First store for this light; the reserved capacity avoids a reallocation.
    shadow_cache_.push_back({&light, object});
}

}  // namespace zeltra
