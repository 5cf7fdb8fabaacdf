/*
 * Holds the one context and finds each light's last blocker by a linear search on the light's
 * address, so a light must stay where it is while cached.
 */
#include "render/trace_context.h"

namespace zeltra {

namespace {
TraceContext g_context;
}

TraceContext& trace_context() {
    return g_context;
}

Object* TraceContext::shadow_cache_object(const LightSource& light) const {
    for (const CacheSlot& slot : shadow_cache_)
        if (slot.light == &light) return slot.object;
    return nullptr;
}

void TraceContext::set_shadow_cache_object(const LightSource& light, Object* object) {
    for (CacheSlot& slot : shadow_cache_) {
        if (slot.light == &light) {
            slot.object = object;
            return;
        }
    }
    shadow_cache_.push_back({&light, object});
}

void TraceContext::reset() {
    trace_level = 0;
    // Keeps the list's capacity for the next render.
    shadow_cache_.clear();
}

}  // namespace zeltra
