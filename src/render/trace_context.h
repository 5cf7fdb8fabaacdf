// The state a render changes while it traces: the nesting level of the ray being shaded, the
// object that last blocked each light, and the scratch grid of area-light samples. One context
// today, reached only through trace_context(), so that each rendering thread can later own one.
#pragma once

#include <vector>

#include "geometry/colour.h"

namespace zeltra {

class LightSource;
class Object;

struct TraceContext {
    // 0 for a primary ray; one more for every reflected, refracted or transmitted ray around it.
    int trace_level = 0;

    // The object that blocked a light at its last shadow test, or null.
    Object* shadow_cache_object(const LightSource& light) const;
    void set_shadow_cache_object(const LightSource& light, Object* object);

    // The samples of the area light being sampled, area size 1 rows of area size 2 cells,
    // overwritten at every top-level sampling. Grows to the largest grid once and then stays.
    std::vector<Colour> sample_grid;

    // Back to the start of a render: level 0, no cached blockers.
    void reset();

  private:
    struct CacheSlot {
        const LightSource* light;
        Object* object;
    };
    // One slot per light that has been tested; a scene has few lights, so a short list is
    // searched faster than anything hashed, and it allocates only on a light's first test.
    std::vector<CacheSlot> shadow_cache_;
};

TraceContext& trace_context();

// Raises the trace level for the lifetime of the value and lowers it again on every way out.
class TraceLevelGuard {
  public:
    explicit TraceLevelGuard(TraceContext& context) : context_(context) { ++context_.trace_level; }
    ~TraceLevelGuard() { --context_.trace_level; }
    TraceLevelGuard(const TraceLevelGuard&) = delete;
    TraceLevelGuard& operator=(const TraceLevelGuard&) = delete;

  private:
    TraceContext& context_;
};

}  // namespace zeltra
