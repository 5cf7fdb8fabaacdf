/*
 * Settles which buffers the scene gets by clearing addon bits in the caller's own options, then
 * builds from the bits left. Both paths end by removing bounds, but queues and report need a
 * surviving bit.
 */
#include "accel/scene_buffers.h"

#include "accel/preprocess.h"
#include "base/options.h"
#include "base/report.h"
#include "platform/clock.h"

namespace zeltra {

void preprocess_scene(Options& options, const PreprocessInput& input, SceneBuffers& buffers,
                      MemoryCounters& memory) {
    // Both builds below dereference slabs, so a null one must clear both bits here.
    if (input.slabs == nullptr) options.addon &= ~(USE_VISTA_BUFFER | USE_LIGHT_BUFFER);
    if (!(options.quality_flags & QUALITY_SHADOWS)) options.addon &= ~USE_LIGHT_BUFFER;
    if (!(options.addon & (USE_VISTA_BUFFER | USE_LIGHT_BUFFER))) {
        remove_bounds(input.objects);
        return;
    }
    const long start = clock().now_seconds();
    pq_create_shared(buffers.queues, memory);
    if (options.addon & USE_VISTA_BUFFER) {
        buffers.vista.camera = setup_vista_camera(input.camera);
        buffers.vista.picture = input.picture;
        build_vista_buffer(buffers.vista, *input.slabs, memory, input.threads, input.check);
        buffers.vista_built = true;
    }
    // Without lights the bit stays set and the report is still printed.
    if ((options.addon & USE_LIGHT_BUFFER) && !input.lights.empty())
        buffers.lights = build_light_buffers(input.lights, *input.slabs, memory, input.threads, input.check);
    // Precedes the count, which therefore sees the objects after removal.
    remove_bounds(input.objects);
    print_object_statistics(count_objects(input.objects), memory);
    // A split_time of 1.6 and 2 seconds elapsed here print as 4.
    print_err("Preprocessing time: %.0f seconds\n",
              input.split_time + static_cast<double>(clock().now_seconds() - start));
}

}  // namespace zeltra
