// The state one rendering thread changes while it traces: its counters and intersection stacks
// (the HitContext every shape writes), the nesting level of the ray being shaded, the object that
// last blocked each light, the scratch grid of area-light samples, the queue of the slab search
// and the random generator. Everything else a render reads is shared and const.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "accel/priority_queue.h"
#include "base/line_allocator.h"
#include "accel/sah_tree.h"
#include "accel/vista_buffer.h"
#include "geometry/colour.h"
#include "geometry/istack.h"
#include "textures/pattern_context.h"
#include "textures/random.h"

namespace zeltra {

class LightSource;
class Object;
struct Frame;

// Aligned to a cache line and padded to whole lines, so that the counters one thread writes at
// every ray never share a line with another thread's context.
struct alignas(64) RenderContext : HitContext {
    // Stacks of the scene's max_intersections entries, one shadow-cache slot per light and a
    // sample grid for the largest area light, so that tracing allocates nothing for them.
    RenderContext(const Frame& scene, bool debugging);

    // Before each pixel's rays: the generator starts from the pixel's seed, so that a pixel's
    // draws are the same whichever thread traces it and whatever it traced before.
    void start_pixel(std::uint32_t seed) { random_seed(random, seed); }

    // 0 for a primary ray; one more for every reflected, refracted or transmitted ray around it.
    int trace_level = 0;

    // The object that blocked a light at its last shadow test, or null.
    const Object* shadow_cache_object(const LightSource& light) const;
    void set_shadow_cache_object(const LightSource& light, const Object* object);

    // The samples of the area light being sampled, area size 1 rows of area size 2 cells,
    // overwritten at every top-level sampling.
    LineVector<Colour> sample_grid;

    // The slab search's queue: every search starts it empty, so once it has grown to what the
    // scene needs a ray allocates nothing.
    PriorityQueue slab_queue;
    // The fast hierarchy's search stack (+UFH), of a fixed size the tree's depth never exceeds.
    SahStack sah_stack;
    // The queue and node stack of the vista and light buffer searches, and which nodes of the
    // vista tree do not cover the line this context traced last.
    SharedQueues buffer_queues;
    VistaLineMarks vista_marks;

    // Colour variation (crand) and jittered area lights draw from here.
    RandomState random;

    // Asked once every STOP_CHECK_RAYS rays this context traces (the render loop sets it for the
    // length of a render). Once it has said stop, every further ray of the context is black at
    // once, so that even the longest pixel ends soon after a stop; the loop then stops before
    // the row holding that pixel is written.
    std::function<bool()> stop_check;
    bool stopped = false;
    // True once the stop check has said stop; counts the ray towards the next check.
    bool ray_stopped() {
        if (--rays_to_stop_check_ > 0 || stopped) return stopped;
        rays_to_stop_check_ = STOP_CHECK_RAYS;
        if (stop_check) stopped = stop_check();
        return stopped;
    }
    static constexpr int STOP_CHECK_RAYS = 256;

    // What pattern evaluation writes (the noise counters of this context) and whether +Z asks for
    // the debugging lines.
    PatternContext patterns{stats, false};

  private:
    int rays_to_stop_check_ = STOP_CHECK_RAYS;
    struct CacheSlot {
        const LightSource* light;
        const Object* object;
    };
    // One slot per light; a scene has few lights, so a short list is searched faster than
    // anything hashed.
    std::vector<CacheSlot, LineAllocator<CacheSlot>> shadow_cache_;
};

// Raises the trace level for the lifetime of the value and lowers it again on every way out.
class TraceLevelGuard {
  public:
    explicit TraceLevelGuard(RenderContext& context) : context_(context) { ++context_.trace_level; }
    ~TraceLevelGuard() { --context_.trace_level; }
    TraceLevelGuard(const TraceLevelGuard&) = delete;
    TraceLevelGuard& operator=(const TraceLevelGuard&) = delete;

  private:
    RenderContext& context_;
};

}  // namespace zeltra
