// Preloaded into the demo by the console check's --no-modifier option, in its virtual machine
// only: every GBM buffer says it has no modifier, as Mesa's software buffers (kms_swrast) said
// up to Mesa 25.2.
//
// SDL's display driver for the console (kmsdrm) makes each framebuffer from its GBM buffer with
// the buffer's own format, ARGB8888, and modifier, and only where the kernel refuses that does it
// make one of depth 24 at 32 bits a pixel, which is XRGB8888. A buffer with no modifier is refused
// ("bad fb modifier"), so SDL takes the XRGB8888 framebuffer. From Mesa 25.3 the buffers say they
// are linear, the kernel takes ARGB8888, and the virtual machine's virtio GPU, whose screen plane
// shows XRGB8888 alone, refuses the display mode: nothing the demo draws reaches the screen. Real
// GPUs (a Raspberry Pi's vc4, Intel, AMD) take ARGB8888 there, and neither the demo nor its users
// need this; it lets the check see the rest of the demo on the console all the same.
#include <cstdint>

struct gbm_bo;

namespace {

// DRM_FORMAT_MOD_INVALID in libdrm's drm_fourcc.h: fourcc_mod_code(NONE, (1 << 56) - 1).
constexpr std::uint64_t noModifier = (std::uint64_t{1} << 56U) - 1U;

} // namespace

// Takes the place of libgbm's own, which SDL links to: the first definition loaded wins.
extern "C" std::uint64_t gbm_bo_get_modifier(gbm_bo* /*buffer*/) { return noModifier; }
