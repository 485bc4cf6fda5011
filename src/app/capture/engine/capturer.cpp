/*
 * Captures a window or a monitor on X11 with one grab thread per Engine. Capturer::build settles
 * the target, the crop and the output size without reading pixels; start_capture then opens a
 * separate X connection and hands it to the thread. At each tick the thread grabs, blacks out
 * excluded windows, draws the cursor if asked, scales, and pushes a sample into a bounded queue.
 * get_next_frame takes the oldest sample and converts it on the caller's thread, without waiting
 * for a new one. A failed grab sets the error flag and ends the thread, while samples already
 * queued can still be read.
 */
#include "app/capture/engine/capturer.h"

// clang-format off
#include "app/capture/engine/x11_support.h"
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xfixes.h>
// clang-format on
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "common/log/log.h"

namespace quenlor::capture {

const char* resolution_name(Resolution resolution) noexcept {
  switch (resolution) {
    case Resolution::_480p: return "_480p";
    case Resolution::_720p: return "_720p";
    case Resolution::_1080p: return "_1080p";
    case Resolution::_1440p: return "_1440p";
    case Resolution::_2160p: return "_2160p";
    case Resolution::_4320p: return "_4320p";
    case Resolution::Captured: return "Captured";
  }
  return "";
}

std::optional<std::uint32_t> resolution_width(Resolution resolution) noexcept {
  switch (resolution) {
    case Resolution::_480p: return 640;
    case Resolution::_720p: return 1280;
    case Resolution::_1080p: return 1920;
    case Resolution::_1440p: return 2560;
    case Resolution::_2160p: return 3840;
    case Resolution::_4320p: return 7680;
    case Resolution::Captured: return std::nullopt;
  }
  return std::nullopt;
}

std::string CapturerBuildError::text() const {
  switch (kind) {
    case Kind::NotSupported: return "Screen capturing is not supported";
    case Kind::PermissionNotGranted: return "Permission to capture the screen is not granted";
    case Kind::TargetNotFound: return detail;
  }
  return detail;
}

// A whole-number crop size is rounded up to even: 101 becomes 102, while 100 stays. The dimensions
// are used only without a crop, so callers that have one may pass {0, 0}; they are taken as they
// are, without rounding.
Area crop_area_for(const std::optional<Area>& crop, std::pair<std::uint64_t, std::uint64_t> dimensions) {
  if (crop) {
    Area out = *crop;
    out.size.width = crop->size.width + std::fmod(crop->size.width, 2.0);
    out.size.height = crop->size.height + std::fmod(crop->size.height, 2.0);
    return out;
  }
  Area out;
  out.size.width = static_cast<double>(dimensions.first);
  out.size.height = static_cast<double>(dimensions.second);
  return out;
}

// Multiplies the crop by the whole part of scale, then caps it to the resolution without
// enlarging, and rounds down to even. A 2560x1280 crop at scale 1 under _720p has aspect 2, so its
// cap is 1280x640 and that is the result; an 800x600 crop stays 800x600.
std::pair<std::uint32_t, std::uint32_t> output_frame_size(const Area& crop, double scale, Resolution resolution) {
  const auto s = static_cast<std::uint32_t>(std::trunc(scale));
  std::uint32_t w = static_cast<std::uint32_t>(std::trunc(crop.size.width)) * s;
  std::uint32_t h = static_cast<std::uint32_t>(std::trunc(crop.size.height)) * s;
  if (const auto r = resolution_width(resolution)) {
    const float aspect = static_cast<float>(crop.size.width) / static_cast<float>(crop.size.height);
    const auto rh = static_cast<std::uint32_t>(std::floor(static_cast<float>(*r) / aspect));
    w = std::min(w, *r);
    h = std::min(h, rh);
  }
  return {w & ~1u, h & ~1u};
}

Target resolved_target(const Options& options) {
  if (options.target) return *options.target;
  return main_display();
}

Area get_crop_area(const Options& options) {
  const Target target = resolved_target(options);
  if (options.crop_area) return crop_area_for(options.crop_area, {0, 0});
  return crop_area_for(std::nullopt, get_target_dimensions(target));
}

std::pair<std::uint32_t, std::uint32_t> get_output_frame_size(const Options& options) {
  const Target target = resolved_target(options);
  return output_frame_size(get_crop_area(options), get_scale_factor(target), options.output_resolution);
}

namespace {

// A grabbed image as tight B, G, R, A rows.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
  std::uint8_t* at(int x, int y) { return pixels.data() + (std::size_t(y) * width + x) * 4; }
};

// Blackens the part of the rectangle that lies inside the image: x0 = -10 with w = 30 paints
// columns 0 to 19. The fourth byte of a pixel is left as it was.
void paint_black(Image& image, int x0, int y0, int w, int h) {
  const int x1 = std::min(image.width, x0 + w), y1 = std::min(image.height, y0 + h);
  for (int y = std::max(0, y0); y < y1; ++y) {
    for (int x = std::max(0, x0); x < x1; ++x) {
      std::uint8_t* p = image.at(x, y);
      p[0] = p[1] = p[2] = 0;
    }
  }
}

}  // namespace

// Owns the grab thread and the sample queue. mutex_ guards queue_ and stopping_, which both the
// thread and the callers use; error_ is atomic and read without it. The thread keeps a pointer to
// the Engine, so the object must stay at its address; Capturer holds it by unique_ptr and can
// itself be moved.
class Engine {
 public:
  Engine(Options options, Target target, Area crop, std::pair<std::uint32_t, std::uint32_t> output)
      : options_(std::move(options)), target_(std::move(target)), crop_(crop), output_(output) {}

  // Destroying a std::thread that is still joinable terminates the process, so the thread is
  // joined first.
  ~Engine() { stop(); }

  // Reports what can be checked up front, an unopenable display or a vanished window, to the
  // caller before a thread exists. While a thread hasn't been joined by stop, a further start does
  // nothing and counts as success.
  std::optional<std::string> start() {
    if (thread_.joinable()) return std::nullopt;
    auto connection = std::make_unique<x11::Connection>();
    if (!*connection) return std::string("Failed to start capture: the X display does not open");
    if (const auto* window = std::get_if<Window>(&target_)) {
      XWindowAttributes attributes{};
      const Status ok = XGetWindowAttributes(connection->get(), window->raw_handle, &attributes);
      if (connection->take_error() || ok == 0) {
        return "Failed to start capture: window " + std::to_string(window->raw_handle) + " is gone";
      }
    }
    {
      // Without this reset a start after a stop would leave the loop after its first frame.
      std::lock_guard lock(mutex_);
      stopping_ = false;
    }
    thread_ = std::thread([this, c = std::move(connection)]() mutable { grab_loop(*c); });
    return std::nullopt;
  }

  // The flag is set under the mutex so the waiting thread can't miss the wake-up. The join comes
  // after the lock is released, because the thread needs mutex_ to push and to wait. A repeated
  // call finds nothing to join.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  std::optional<Sample> pop() {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) return std::nullopt;
    Sample s = std::move(queue_.front());
    queue_.pop_front();
    return s;
  }

  std::size_t queued() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
  }

  bool failed() const noexcept { return error_.load(); }
  FrameType output_type() const noexcept { return options_.output_type; }

 private:
  void push(Sample sample) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(sample));
    while (queue_.size() > kSampleQueueLimit) queue_.pop_front();
  }

  void fail() {
    std::fputs("Screen capture error occurred.\n", stderr);
    error_ = true;
  }

  void grab_loop(x11::Connection& c) {
    // An fps of 0 is treated as 1, which avoids a division by zero; 30 gives 33,333,333 ns.
    const auto interval = std::chrono::nanoseconds(1'000'000'000LL / std::max<std::uint32_t>(options_.fps, 1));
    auto next = std::chrono::steady_clock::now();
    // Declared inside the loop's function so that its X images are released while the connection
    // is still open.
    Grabber grabber(c);
    for (;;) {
      const auto grabbed_at = std::chrono::steady_clock::now();
      std::optional<Image> image = grab(c, grabber);
      if (!image) {
        fail();
        return;
      }
      Sample sample;
      sample.presentation_seconds = std::chrono::duration<double>(grabbed_at.time_since_epoch()).count();
      sample.status = FrameStatus::Complete;
      PixelBuffer bgra = bgra_buffer_from_rows(image->pixels.data(), image->width, image->height, image->width * 4);
      sample.buffer = options_.output_type == FrameType::Yuv420 ? yuv420v_from_bgra(bgra) : std::move(bgra);
      push(std::move(sample));
      next += interval;
      const auto now = std::chrono::steady_clock::now();
      // A late grab restarts the schedule from now and doesn't catch up in a burst. At 2 fps a
      // grab of 700 ms leaves next 200 ms in the past, so the following one starts at once.
      if (next < now) next = now;
      std::unique_lock lock(mutex_);
      if (wake_.wait_until(lock, next, [this] { return stopping_; })) return;
    }
  }

  // XShm when the server offers it (one segment, remade when the size
  // changes), plain XGetImage otherwise or once XShm fails.
  class Grabber {
   public:
    explicit Grabber(x11::Connection& c) : c_(c) { use_shm_ = XShmQueryExtension(c.get()) != 0; }
    ~Grabber() { release(); }

    // Returns an image that the Grabber owns, valid until the next get or the Grabber's end; the
    // caller must not destroy it. Null means that the plain path failed too.
    XImage* get(::Drawable drawable, Visual* visual, int depth, int x, int y, int w, int h) {
      if (use_shm_) {
        if (image_ == nullptr || image_->width != w || image_->height != h || visual != visual_ || depth != depth_) {
          release();
          make(visual, depth, w, h);
        }
        if (image_ != nullptr && XShmGetImage(c_.get(), drawable, image_, x, y, AllPlanes) != 0 && !c_.take_error()) {
          return image_;
        }
        // A single failure of the shared path turns it off for this Grabber's lifetime. The
        // pending X error is cleared as well, so that the plain fetch isn't blamed for it.
        release();
        use_shm_ = false;
        c_.take_error();
      }
      if (plain_ != nullptr) XDestroyImage(plain_);
      plain_ =
          XGetImage(c_.get(), drawable, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), AllPlanes, ZPixmap);
      if (c_.take_error()) return nullptr;
      return plain_;
    }

   private:
    void make(Visual* visual, int depth, int w, int h) {
      image_ = XShmCreateImage(c_.get(), visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &info_,
                               static_cast<unsigned>(w), static_cast<unsigned>(h));
      if (image_ == nullptr) return;
      info_.shmid = shmget(IPC_PRIVATE, std::size_t(image_->bytes_per_line) * h, IPC_CREAT | 0600);
      if (info_.shmid < 0) {
        XDestroyImage(image_);
        image_ = nullptr;
        return;
      }
      info_.shmaddr = image_->data = static_cast<char*>(shmat(info_.shmid, nullptr, 0));
      info_.readOnly = False;
      const bool attached = XShmAttach(c_.get(), &info_) != 0 && !c_.take_error();
      shmctl(info_.shmid, IPC_RMID, nullptr);  // freed once both sides detach
      if (!attached) {
        shmdt(info_.shmaddr);
        // XDestroyImage frees data along with the image, and this address is shared memory and not
        // heap, so the pointer is cleared first.
        image_->data = nullptr;
        XDestroyImage(image_);
        image_ = nullptr;
        return;
      }
      visual_ = visual;
      depth_ = depth;
    }

    void release() {
      if (plain_ != nullptr) {
        XDestroyImage(plain_);
        plain_ = nullptr;
      }
      if (image_ == nullptr) return;
      XShmDetach(c_.get(), &info_);
      // Makes the server process the detach before the memory is unmapped here.
      XSync(c_.get(), False);
      shmdt(info_.shmaddr);
      image_->data = nullptr;
      XDestroyImage(image_);
      image_ = nullptr;
    }

    x11::Connection& c_;
    bool use_shm_ = false;
    XImage* image_ = nullptr;
    XImage* plain_ = nullptr;
    XShmSegmentInfo info_{};
    Visual* visual_ = nullptr;
    int depth_ = 0;
  };

  // Produces one frame: the crop, then scaled for a display. Nothing is returned when the target
  // is gone, the window isn't viewable or the fetch fails, and grab_loop then ends, so a window
  // that is unmapped while captured stops its stream.
  std::optional<Image> grab(x11::Connection& c, Grabber& grabber) {
    ::Display* d = c.get();
    ::Drawable drawable = c.root();
    Visual* visual = DefaultVisual(d, DefaultScreen(d));
    int depth = DefaultDepth(d, DefaultScreen(d));
    int limit_w = 0, limit_h = 0;    // the drawable's size
    int origin_x = 0, origin_y = 0;  // the target's origin on the root
    const bool is_window = std::holds_alternative<Window>(target_);
    if (is_window) {
      const auto& window = std::get<Window>(target_);
      XWindowAttributes attributes{};
      const Status ok = XGetWindowAttributes(d, window.raw_handle, &attributes);
      if (c.take_error() || ok == 0 || attributes.map_state != IsViewable) return std::nullopt;
      drawable = window.raw_handle;
      // A window may use another visual and depth than the root, and XShm images have to match the
      // drawable.
      visual = attributes.visual;
      depth = attributes.depth;
      limit_w = attributes.width;
      limit_h = attributes.height;
      ::Window child = 0;
      XTranslateCoordinates(d, window.raw_handle, c.root(), 0, 0, &origin_x, &origin_y, &child);
    } else {
      const auto& display = std::get<Display>(target_);
      const auto all = x11::monitors(d);
      if (display.raw_handle < 1 || display.raw_handle > all.size()) return std::nullopt;
      const auto& m = all[display.raw_handle - 1];
      origin_x = m.x;
      origin_y = m.y;
      limit_w = DisplayWidth(d, DefaultScreen(d));
      limit_h = DisplayHeight(d, DefaultScreen(d));
    }
    // The grabbed rectangle in the drawable, clamped to it; what falls
    // outside stays black.
    const int crop_x = static_cast<int>(std::trunc(crop_.origin.x));
    const int crop_y = static_cast<int>(std::trunc(crop_.origin.y));
    const int crop_w = std::max(1, static_cast<int>(std::trunc(crop_.size.width)));
    const int crop_h = std::max(1, static_cast<int>(std::trunc(crop_.size.height)));
    const int base_x = is_window ? 0 : origin_x;
    const int base_y = is_window ? 0 : origin_y;
    // A request outside the drawable is an X error, hence the clamping. In a window 800 wide, a
    // crop at 700 with width 200 grabs columns 700 to 799 and leaves the right half of the image
    // zero.
    const int gx0 = std::clamp(base_x + crop_x, 0, limit_w), gy0 = std::clamp(base_y + crop_y, 0, limit_h);
    const int gx1 = std::clamp(base_x + crop_x + crop_w, 0, limit_w);
    const int gy1 = std::clamp(base_y + crop_y + crop_h, 0, limit_h);

    Image image;
    image.width = crop_w;
    image.height = crop_h;
    image.pixels.assign(std::size_t(crop_w) * crop_h * 4, 0);
    if (gx1 > gx0 && gy1 > gy0) {
      XImage* x = grabber.get(drawable, visual, depth, gx0, gy0, gx1 - gx0, gy1 - gy0);
      if (x == nullptr) return std::nullopt;
      const int dx = gx0 - (base_x + crop_x), dy = gy0 - (base_y + crop_y);
      for (int y = 0; y < gy1 - gy0; ++y) {
        std::uint8_t* dst = image.at(dx, dy + y);
        // A 32-bit little-endian image with these masks already has the B, G, R byte order, so
        // whole rows are copied. Rows in x may be padded, hence bytes_per_line.
        if (x->bits_per_pixel == 32 && x->byte_order == LSBFirst && x->red_mask == 0xff0000 &&
            x->green_mask == 0xff00 && x->blue_mask == 0xff) {
          std::memcpy(dst, x->data + std::size_t(x->bytes_per_line) * y, std::size_t(gx1 - gx0) * 4);
        } else {
          for (int i = 0; i < gx1 - gx0; ++i) {
            const unsigned long p = XGetPixel(x, i, y);
            const auto channel = [&](unsigned long mask) -> std::uint8_t {
              if (mask == 0) return 0;
              // Stretches or shrinks a channel to 8 bits. With mask 0xf800 the shift is 11 and max
              // 31, so 31 becomes 255 and 16 becomes 131.
              const int shift = __builtin_ctzl(mask);
              const unsigned long max = mask >> shift;
              return static_cast<std::uint8_t>(((p & mask) >> shift) * 255 / max);
            };
            dst[4 * i] = channel(x->blue_mask);
            dst[4 * i + 1] = channel(x->green_mask);
            dst[4 * i + 2] = channel(x->red_mask);
          }
        }
      }
    }
    // Where the frame's top-left corner stands on the root.
    const int frame_root_x = origin_x + crop_x, frame_root_y = origin_y + crop_y;
    if (!is_window && options_.excluded_targets) {
      for (const Target& excluded : *options_.excluded_targets) {
        const auto* window = std::get_if<Window>(&excluded);
        if (window == nullptr) continue;
        XWindowAttributes attributes{};
        const Status ok = XGetWindowAttributes(d, window->id, &attributes);
        if (c.take_error() || ok == 0 || attributes.map_state != IsViewable) continue;
        int wx = 0, wy = 0;
        ::Window child = 0;
        XTranslateCoordinates(d, window->id, c.root(), 0, 0, &wx, &wy, &child);
        // The whole rectangle goes black, including parts of other windows that lie over it.
        paint_black(image, wx - frame_root_x, wy - frame_root_y, attributes.width, attributes.height);
      }
    }
    // The cursor goes on after the blackout, so it shows over excluded windows, and before
    // scaling, so it shrinks with the picture.
    if (options_.show_cursor) draw_cursor(d, image, frame_root_x, frame_root_y);
    return scaled(std::move(image));
  }

  static void draw_cursor(::Display* d, Image& image, int frame_root_x, int frame_root_y) {
    int event_base = 0, error_base = 0;
    if (!XFixesQueryExtension(d, &event_base, &error_base)) return;
    XFixesCursorImage* cursor = XFixesGetCursorImage(d);
    if (cursor == nullptr) return;
    // The reported position is that of the hotspot. With x 500, xhot 4 and the frame at 100 on the
    // root, the cursor image starts at column 396.
    const int left = cursor->x - cursor->xhot - frame_root_x;
    const int top = cursor->y - cursor->yhot - frame_root_y;
    for (int y = 0; y < cursor->height; ++y) {
      for (int x = 0; x < cursor->width; ++x) {
        const int fx = left + x, fy = top + y;
        if (fx < 0 || fy < 0 || fx >= image.width || fy >= image.height) continue;
        // Premultiplied ARGB, one pixel per unsigned long.
        const unsigned long argb = cursor->pixels[std::size_t(y) * cursor->width + x];
        const unsigned a = (argb >> 24) & 0xff;
        if (a == 0) continue;
        std::uint8_t* p = image.at(fx, fy);
        const unsigned src[3] = {unsigned(argb & 0xff), unsigned((argb >> 8) & 0xff), unsigned((argb >> 16) & 0xff)};
        // The source colour is already multiplied by alpha, so only the pixel beneath is weighted.
        // With a = 128, source 128 and 200 beneath, 200 * 127 / 255 gives 99 and the result is
        // 227.
        for (int k = 0; k < 3; ++k) p[k] = static_cast<std::uint8_t>(std::min(255u, src[k] + p[k] * (255 - a) / 255));
      }
    }
    XFree(cursor);
  }

  // A display capture's output size may be smaller than the crop (a
  // resolution cap): nearest-neighbour scaling to it.
  Image scaled(Image image) const {
    // Window captures keep the crop's size; for a display, a zero output size also leaves the
    // image unscaled.
    if (std::holds_alternative<Window>(target_)) return image;
    const int w = static_cast<int>(output_.first), h = static_cast<int>(output_.second);
    if (w <= 0 || h <= 0 || (w == image.width && h == image.height)) return image;
    Image out;
    out.width = w;
    out.height = h;
    out.pixels.resize(std::size_t(w) * h * 4);
    for (int y = 0; y < h; ++y) {
      // 64-bit arithmetic keeps the product from overflowing, and the result stays below the
      // source height: from 1080 to 720 rows, row 2 reads row 3 and row 719 reads row 1078.
      const int sy = static_cast<int>(std::int64_t(y) * image.height / h);
      for (int x = 0; x < w; ++x) {
        const int sx = static_cast<int>(std::int64_t(x) * image.width / w);
        std::memcpy(out.at(x, y), image.at(sx, sy), 4);
      }
    }
    return out;
  }

  Options options_;
  Target target_;
  Area crop_;
  std::pair<std::uint32_t, std::uint32_t> output_;
  std::atomic<bool> error_{false};
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Sample> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

// Checks the target against the present state of the screen and fixes crop and output size for the
// Engine's lifetime; a window resized later is still captured at the size found here.
Result<Capturer, CapturerBuildError> Capturer::build(Options options) {
  if (!is_supported()) return CapturerBuildError{CapturerBuildError::Kind::NotSupported, {}};
  Target target = resolved_target(options);
  std::pair<std::uint32_t, std::uint32_t> output;
  Area crop;
  if (const auto* window = std::get_if<Window>(&target)) {
    log::debug("X11: Attempting to capture window: '" + window->title + "' (id: " + std::to_string(window->id) +
               ", app: " + (window->app_name ? "Some(\"" + *window->app_name + "\")" : std::string("None")) + ")");
    bool found = false;
    for (const Target& t : get_all_targets()) {
      if (const auto* w = std::get_if<Window>(&t); w != nullptr && w->id == window->id) found = true;
    }
    if (!found) {
      return CapturerBuildError{CapturerBuildError::Kind::TargetNotFound,
                                "Could not find window with id: " + std::to_string(window->id)};
    }
    crop = options.crop_area ? crop_area_for(options.crop_area, {0, 0})
                             : crop_area_for(std::nullopt, get_target_dimensions(target));
    // Windows take the crop as output; the scale factor and the resolution cap apply to displays
    // only.
    output = {static_cast<std::uint32_t>(std::trunc(crop.size.width)),
              static_cast<std::uint32_t>(std::trunc(crop.size.height))};
  } else {
    const auto dims = get_target_dimensions(target);
    if (dims.first == 0 || dims.second == 0) {
      return CapturerBuildError{CapturerBuildError::Kind::TargetNotFound,
                                "Could not find display with id: " + std::to_string(std::get<Display>(target).id)};
    }
    crop = options.crop_area ? crop_area_for(options.crop_area, dims) : crop_area_for(std::nullopt, dims);
    output = output_frame_size(crop, get_scale_factor(target), options.output_resolution);
  }
  return Capturer(std::make_unique<Engine>(std::move(options), std::move(target), crop, output));
}

Capturer::Capturer(std::unique_ptr<Engine> engine) : engine_(std::move(engine)) {}
// Defined here, where Engine is a complete type: unique_ptr needs that to delete it.
Capturer::Capturer(Capturer&&) noexcept = default;
Capturer& Capturer::operator=(Capturer&&) noexcept = default;
Capturer::~Capturer() = default;

std::optional<std::string> Capturer::start_capture() {
  return engine_->start();
}

std::optional<Frame> Capturer::get_next_frame() {
  std::optional<Sample> sample = engine_->pop();
  if (!sample) return std::nullopt;
  return process_sample_buffer(*sample, OutputKind::Screen, engine_->output_type());
}

void Capturer::stop_capture() {
  engine_->stop();
}

bool Capturer::failed() const noexcept {
  return engine_->failed();
}

std::size_t Capturer::queued_samples() const {
  return engine_->queued();
}

}  // namespace quenlor::capture
