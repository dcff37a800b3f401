/*
 * Provides one OpenGL 3.3 core context, in an SDL window or headless through EGL with
 * renderbuffers as its screen, together with events, presenting, pixel readback, timing and a few
 * process services. Creation picks one of the two modes, and later calls fork on it or on whether
 * a window exists. The stored size is that of the drawing area alone: the menu bar's strip is
 * added when a surface is made or read whole, and subtracted from what SDL reports. Calls that
 * reach GL need the context current on their thread.
 */
#include "platform/platform.h"

#include <epoxy/egl.h>

#include <SDL2/SDL.h>
#include <epoxy/gl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string_view>

#include "platform/virtual_keys.h"

namespace qz {

// Only one of the window and headless groups is filled, as `headless` says; the other keeps its
// null handles, which the functions below test. In a window `framebuffer` stays 0, which is GL's
// name for the window's own framebuffer.
struct Platform {
  bool headless = false;
  int screenWidth = 0, screenHeight = 0;
  int width = 0, height = 0;   // the drawing area
  int barHeight = 0;            // the menu bar's strip above it
  // window
  SDL_Window* window = nullptr;
  SDL_GLContext context = nullptr;
  bool sdlVideo = false;
  // headless
  EGLDisplay eglDisplay = EGL_NO_DISPLAY;
  EGLContext eglContext = EGL_NO_CONTEXT;
  GLuint framebuffer = 0, colourBuffer = 0, depthBuffer = 0;
  // Multisampled drawing target (headless), resolved into `framebuffer` before reading.
  GLuint msFramebuffer = 0, msColourBuffer = 0, msDepthBuffer = 0;
  // What drawing uses now; it can change later, while `windowSamples` is settled when the window
  // is made and bounds it.
  int samples = 1;          // of the drawing target
  int windowSamples = 0;    // sample buffers the window was made with
  bool software = false;    // the window's GL is a software rasteriser
  PresentPace pace;         // for swaps that do not wait for the display
  // Events made by the program itself, such as a headless resize; they are handed out before
  // anything SDL has waiting.
  std::deque<PlatformEvent> pushed;
};

namespace {

// Searches within the string because a renderer name carries more than the driver's word, such as
// versions. Null counts as not software.
bool SoftwareRendererName(const char* name) {
  if (!name) return false;
  const std::string_view n(name);
  return n.find("llvmpipe") != std::string_view::npos || n.find("softpipe") != std::string_view::npos ||
         n.find("Software") != std::string_view::npos;
}

double SecondsOf(int64_t counter) {
  return static_cast<double>(counter) / static_cast<double>(PlatformCounterFrequency());
}

// The target holds the drawing area and the menu bar's strip above it.
bool MakeOffscreenTarget(Platform& p, int width, int drawHeight) {
  // A 640 x 480 drawing area with a 20 pixel bar makes a 640 x 500 target and a 640 x 480
  // viewport. GL counts rows from the bottom, so the strip is the top 20 rows.
  const int height = drawHeight + p.barHeight;
  // Names are made once and only their storage is replaced, so a resize keeps the same framebuffer
  // name.
  if (p.framebuffer == 0) glGenFramebuffers(1, &p.framebuffer);
  if (p.colourBuffer == 0) glGenRenderbuffers(1, &p.colourBuffer);
  if (p.depthBuffer == 0) glGenRenderbuffers(1, &p.depthBuffer);
  glBindRenderbuffer(GL_RENDERBUFFER, p.colourBuffer);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
  glBindRenderbuffer(GL_RENDERBUFFER, p.depthBuffer);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, width, height);
  glBindFramebuffer(GL_FRAMEBUFFER, p.framebuffer);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, p.colourBuffer);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, p.depthBuffer);
  const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  glViewport(0, 0, width, drawHeight);
  p.width = width;
  p.height = drawHeight;
  // Without multisampling the plain framebuffer stays bound for drawing. Otherwise the
  // multisampled one is built with the same size and formats, as the resolving blit needs, and is
  // left bound in its place.
  if (!complete || p.samples <= 1) return complete;
  if (p.msFramebuffer == 0) glGenFramebuffers(1, &p.msFramebuffer);
  if (p.msColourBuffer == 0) glGenRenderbuffers(1, &p.msColourBuffer);
  if (p.msDepthBuffer == 0) glGenRenderbuffers(1, &p.msDepthBuffer);
  glBindRenderbuffer(GL_RENDERBUFFER, p.msColourBuffer);
  glRenderbufferStorageMultisample(GL_RENDERBUFFER, p.samples, GL_RGBA8, width, height);
  glBindRenderbuffer(GL_RENDERBUFFER, p.msDepthBuffer);
  glRenderbufferStorageMultisample(GL_RENDERBUFFER, p.samples, GL_DEPTH24_STENCIL8, width, height);
  glBindFramebuffer(GL_FRAMEBUFFER, p.msFramebuffer);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, p.msColourBuffer);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, p.msDepthBuffer);
  return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

void DropMultisampleTarget(Platform& p) {
  if (p.msFramebuffer) glDeleteFramebuffers(1, &p.msFramebuffer);
  if (p.msColourBuffer) glDeleteRenderbuffers(1, &p.msColourBuffer);
  if (p.msDepthBuffer) glDeleteRenderbuffers(1, &p.msDepthBuffer);
  // Zero names make PlatformFramebuffer fall back to the plain target and let MakeOffscreenTarget
  // create new ones later.
  p.msFramebuffer = p.msColourBuffer = p.msDepthBuffer = 0;
}

// Headless multisampling: the drawn samples are averaged into the plain target.
void ResolveMultisample(Platform& p) {
  // A window needs no resolve here: GL does that itself for the window's sample buffers.
  if (!p.headless || p.samples <= 1 || !p.msFramebuffer) return;
  glBindFramebuffer(GL_READ_FRAMEBUFFER, p.msFramebuffer);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, p.framebuffer);
  const int height = p.height + p.barHeight;
  // A blit from a multisampled source must keep its size, so both rectangles are equal; they
  // include the bar's strip.
  glBlitFramebuffer(0, 0, p.width, height, 0, 0, p.width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  // Drawing goes on in the multisampled target. The read binding points there too now, so ReadRows
  // binds the plain target again after resolving.
  glBindFramebuffer(GL_FRAMEBUFFER, p.msFramebuffer);
}

// On failure this returns with whatever exists so far, and PlatformCreate cleans it up through
// PlatformDestroy.
bool CreateHeadless(Platform& p, const PlatformDesc& desc, std::string& error) {
  auto getPlatformDisplay =
      reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
  // The surfaceless platform needs no display server. When the entry point is missing or gives no
  // display, the default display is tried.
  if (getPlatformDisplay)
    p.eglDisplay = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (p.eglDisplay == EGL_NO_DISPLAY) p.eglDisplay = eglGetDisplay(EGL_DEFAULT_DISPLAY);
  if (p.eglDisplay == EGL_NO_DISPLAY) { error = "no EGL display"; return false; }
  EGLint major = 0, minor = 0;
  if (!eglInitialize(p.eglDisplay, &major, &minor)) { error = "eglInitialize failed"; return false; }
  if (!eglBindAPI(EGL_OPENGL_API)) { error = "EGL has no desktop OpenGL"; return false; }
  const EGLint configAttribs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
  EGLConfig config = nullptr;
  EGLint count = 0;
  eglChooseConfig(p.eglDisplay, configAttribs, &config, 1, &count);
  const EGLint contextAttribs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                                   EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                   EGL_NONE};
  // Drawing goes only to framebuffer objects, never to an EGL surface, so a context without a
  // config will do when none matched.
  p.eglContext = eglCreateContext(p.eglDisplay, count > 0 ? config : EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT,
                                  contextAttribs);
  if (p.eglContext == EGL_NO_CONTEXT) { error = "cannot create an OpenGL 3.3 core context"; return false; }
  if (!eglMakeCurrent(p.eglDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, p.eglContext)) {
    error = "eglMakeCurrent failed";
    return false;
  }
  p.screenWidth = desc.screenWidth;
  p.screenHeight = desc.screenHeight;
  p.samples = desc.samples > 1 ? desc.samples : 1;
  if (!MakeOffscreenTarget(p, desc.width, desc.height)) { error = "offscreen framebuffer incomplete"; return false; }
  return true;
}

bool CreateWindowed(Platform& p, const PlatformDesc& desc, std::string& error) {
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) { error = SDL_GetError(); return false; }
  p.sdlVideo = true;
  SDL_DisplayMode mode;
  // Without a readable desktop mode the requested window size stands in for the screen size.
  if (SDL_GetDesktopDisplayMode(0, &mode) == 0) {
    p.screenWidth = mode.w;
    p.screenHeight = mode.h;
  } else {
    p.screenWidth = desc.width;
    p.screenHeight = desc.height;
  }
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
  Uint32 flags = SDL_WINDOW_OPENGL;
  if (desc.resizable) flags |= SDL_WINDOW_RESIZABLE;
  // A window that cannot have sample buffers is made again without them; so is one a software
  // rasteriser draws when it should not multisample (it is shown only once it stays).
  for (int attempt = desc.samples > 1 ? 0 : 1; attempt < 2 && !p.context; ++attempt) {
    // With 4 samples asked for, attempt 0 requests 4 and attempt 1 none; with 0 or 1 asked for,
    // the loop starts at attempt 1. It ends as soon as a context is kept.
    const int samples = attempt == 0 ? desc.samples : 0;
    // SDL chooses the pixel format when it creates the window, so these must be set first, and a
    // change of samples needs a new window.
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, samples > 1 ? 1 : 0);
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, samples > 1 ? samples : 0);
    if (p.window) SDL_DestroyWindow(p.window);
    p.window = SDL_CreateWindow(desc.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                desc.width, desc.height + p.barHeight, flags | SDL_WINDOW_HIDDEN);
    if (!p.window) continue;
    p.context = SDL_GL_CreateContext(p.window);
    if (!p.context) continue;
    p.windowSamples = samples > 1 ? samples : 0;
    // The renderer's name can only be read with the context current.
    SDL_GL_MakeCurrent(p.window, p.context);
    p.software = SoftwareRendererName(reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
    if (p.windowSamples > 0 && p.software && !desc.softwareSamples) {
      // Clearing the context keeps the loop going; the next attempt destroys this window before
      // making its own.
      SDL_GL_DeleteContext(p.context);
      p.context = nullptr;
      p.windowSamples = 0;
    }
  }
  if (!p.window || !p.context) { error = SDL_GetError(); return false; }
  SDL_ShowWindow(p.window);
  p.samples = p.windowSamples > 1 ? p.windowSamples : 1;
  SDL_GL_MakeCurrent(p.window, p.context);
  // Asks for swaps that wait for the display. The result is not relied on: PlatformPresent
  // measures whether a swap really waited.
  SDL_GL_SetSwapInterval(1);
  // Zero point of the frame boundaries that PresentPaceTarget counts when swaps do not wait.
  p.pace.origin = static_cast<double>(PlatformCounter()) / static_cast<double>(PlatformCounterFrequency());
  // The window is never made smaller than 100 x 100.
  SDL_SetWindowMinimumSize(p.window, 100, 100);
  SDL_GL_GetDrawableSize(p.window, &p.width, &p.height);
  // Kept at 1 or more so that a window no taller than the bar still has a drawing area.
  p.height = std::max(1, p.height - p.barHeight);
  return true;
}

// False means the event has no counterpart here and the caller should look at the next one. A size
// change also updates the stored size, so PlatformDrawableSize already agrees when the event is
// handled.
bool TranslateSdlEvent(Platform& p, const SDL_Event& e, PlatformEvent& out) {
  out = PlatformEvent{};
  switch (e.type) {
    case SDL_QUIT:
      out.kind = PlatformEventKind::Close;
      return true;
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      const int32_t vk = VirtualKeyFromScancode(static_cast<int32_t>(e.key.keysym.scancode));
      if (vk == 0) return false;
      out.kind = e.type == SDL_KEYDOWN ? PlatformEventKind::KeyDown : PlatformEventKind::KeyUp;
      out.virtualKey = vk;
      return true;
    }
    case SDL_WINDOWEVENT:
      switch (e.window.event) {
        case SDL_WINDOWEVENT_CLOSE: out.kind = PlatformEventKind::Close; return true;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
          SDL_GL_GetDrawableSize(p.window, &p.width, &p.height);
          p.height = std::max(1, p.height - p.barHeight);
          out.kind = PlatformEventKind::Resized;
          out.width = p.width;
          out.height = p.height;
          return true;
        case SDL_WINDOWEVENT_FOCUS_GAINED: out.kind = PlatformEventKind::FocusGained; return true;
        case SDL_WINDOWEVENT_FOCUS_LOST: out.kind = PlatformEventKind::FocusLost; return true;
        case SDL_WINDOWEVENT_EXPOSED: out.kind = PlatformEventKind::Expose; return true;
        case SDL_WINDOWEVENT_LEAVE: out.kind = PlatformEventKind::MouseLeave; return true;
        default: return false;
      }
    case SDL_MOUSEMOTION:
      // Positions are passed on as SDL gives them: y counts from the top of the window, with the
      // menu bar's strip included.
      out.kind = PlatformEventKind::MouseMove;
      out.x = e.motion.x;
      out.y = e.motion.y;
      return true;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      if (e.button.button != SDL_BUTTON_LEFT && e.button.button != SDL_BUTTON_MIDDLE &&
          e.button.button != SDL_BUTTON_RIGHT)
        return false;
      out.kind = e.type == SDL_MOUSEBUTTONDOWN ? PlatformEventKind::MouseDown : PlatformEventKind::MouseUp;
      out.x = e.button.x;
      out.y = e.button.y;
      out.button = e.button.button == SDL_BUTTON_LEFT ? 1 : e.button.button == SDL_BUTTON_MIDDLE ? 2 : 3;
      return true;
    default:
      return false;
  }
}

}  // namespace

Platform* PlatformCreate(const PlatformDesc& desc, std::string& error) {
  auto* p = new Platform;
  p->headless = desc.headless;
  // Must be set before either creation path runs, as both size their surface with it. A negative
  // height counts as no bar.
  p->barHeight = std::max(0, desc.menuBarHeight);
  const bool ok = desc.headless ? CreateHeadless(*p, desc, error) : CreateWindowed(*p, desc, error);
  if (!ok) {
    PlatformDestroy(p);
    return nullptr;
  }
  return p;
}

// Also accepts a platform whose creation stopped halfway. GL objects go first, while their context
// is still there to delete them, then the context, then the window.
void PlatformDestroy(Platform* p) {
  if (!p) return;
  if (p->headless) {
    if (p->eglContext != EGL_NO_CONTEXT) {
      if (p->framebuffer) glDeleteFramebuffers(1, &p->framebuffer);
      if (p->colourBuffer) glDeleteRenderbuffers(1, &p->colourBuffer);
      if (p->depthBuffer) glDeleteRenderbuffers(1, &p->depthBuffer);
      DropMultisampleTarget(*p);
      eglMakeCurrent(p->eglDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      eglDestroyContext(p->eglDisplay, p->eglContext);
    }
    // The display stays initialised: Mesa shares it across the process, and terminating it
    // while another engine (a test) still holds a context would pull the rug from under it.
  } else {
    if (p->context) SDL_GL_DeleteContext(p->context);
    if (p->window) SDL_DestroyWindow(p->window);
    if (p->sdlVideo) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
  delete p;
}

bool PlatformIsHeadless(const Platform* p) { return p && p->headless; }

void PlatformScreenSize(const Platform* p, int& width, int& height) {
  width = p ? p->screenWidth : 0;
  height = p ? p->screenHeight : 0;
}

void PlatformDrawableSize(const Platform* p, int& width, int& height) {
  width = p ? p->width : 0;
  height = p ? p->height : 0;
}

bool PlatformResize(Platform* p, int width, int height) {
  if (!p || width <= 0 || height <= 0) return false;
  if (p->headless) {
    const bool ok = MakeOffscreenTarget(*p, width, height);
    // No window system reports the change in this mode, so the event is queued here, even when the
    // new target is incomplete. In a window SDL sends its own size event.
    p->pushed.push_back({PlatformEventKind::Resized, 0, width, height});
    return ok;
  }
  SDL_SetWindowSize(p->window, width, height + p->barHeight);
  // The stored size is refreshed at once, so callers need not wait for the event to see it.
  SDL_GL_GetDrawableSize(p->window, &p->width, &p->height);
  p->height = std::max(1, p->height - p->barHeight);
  return true;
}

int PlatformMenuBarHeight(const Platform* p) { return p ? p->barHeight : 0; }

void PlatformMouseCapture(Platform* p, bool capture) {
  if (p && p->window) SDL_CaptureMouse(capture ? SDL_TRUE : SDL_FALSE);
}

void PlatformBorderSize(const Platform* p, int& left, int& top, int& right, int& bottom) {
  left = top = right = bottom = 0;
  // SDL's order is top, left, bottom, right, unlike this function's own parameters.
  if (p && p->window) SDL_GetWindowBordersSize(p->window, &top, &left, &bottom, &right);
}

bool PlatformPollEvent(Platform* p, PlatformEvent& event) {
  if (!p) return false;
  if (!p->pushed.empty()) {
    event = p->pushed.front();
    p->pushed.pop_front();
    return true;
  }
  if (p->headless) return false;
  SDL_Event e;
  // Events without a counterpart are swallowed, so false means that SDL's queue is empty, not that
  // nothing arrived.
  while (SDL_PollEvent(&e))
    if (TranslateSdlEvent(*p, e, event)) return true;
  return false;
}

// A negative timeout waits until an event comes; zero only polls.
bool PlatformWaitEvent(Platform* p, PlatformEvent& event, int timeoutMs) {
  if (!p) return false;
  if (PlatformPollEvent(p, event)) return true;
  if (p->headless) {
    // Nothing can arrive from outside: a wait only passes time.
    if (timeoutMs > 0) PlatformSleepMs(timeoutMs);
    return false;
  }
  const Uint32 start = SDL_GetTicks();
  for (;;) {
    SDL_Event e;
    int remaining = -1;
    if (timeoutMs >= 0) {
      // Events that do not translate use up part of the wait instead of restarting it: with 100 ms
      // allowed and a mouse wheel event after 30 ms, the next wait lasts 70. The unsigned
      // subtraction stays right when the tick counter wraps.
      const int spent = static_cast<int>(SDL_GetTicks() - start);
      if (spent >= timeoutMs) return false;
      remaining = timeoutMs - spent;
    }
    const int got = remaining < 0 ? SDL_WaitEvent(&e) : SDL_WaitEventTimeout(&e, remaining);
    if (!got) return false;
    if (TranslateSdlEvent(*p, e, event)) return true;
  }
}

void PlatformPushEvent(Platform* p, const PlatformEvent& event) {
  if (p) p->pushed.push_back(event);
}

void PlatformSetTitle(Platform* p, std::string_view utf8) {
  if (p && p->window) SDL_SetWindowTitle(p->window, std::string(utf8).c_str());
}

uint32_t PlatformFramebuffer(const Platform* p) {
  if (!p) return 0;
  return p->headless && p->samples > 1 && p->msFramebuffer ? p->msFramebuffer : p->framebuffer;
}

int PlatformSamples(const Platform* p) { return p ? p->samples : 1; }

bool PlatformSamplesSet(Platform* p, int samples) {
  if (!p) return false;
  samples = samples > 1 ? samples : 1;
  if (!p->headless) {
    // Multisampling in a window can be switched off and on again, but not raised above the sample
    // buffers it was made with.
    if (samples > 1 && p->windowSamples < samples) return false;
    if (samples > 1) glEnable(GL_MULTISAMPLE); else glDisable(GL_MULTISAMPLE);
    p->samples = samples;
    return true;
  }
  if (samples > 1) {
    // The limit is checked before anything changes, so a refusal leaves the present target as it
    // was.
    GLint most = 0;
    glGetIntegerv(GL_MAX_SAMPLES, &most);
    if (most < samples) return false;
  }
  if (samples == p->samples) return true;
  p->samples = samples;
  if (samples <= 1) DropMultisampleTarget(*p);
  // Rebuilds the storage at the current size, which leaves the framebuffer that now takes the
  // drawing bound.
  return MakeOffscreenTarget(*p, p->width, p->height);
}

// Ends a frame and keeps the pace. If the swap waited for the display, only the boundary is noted;
// if it returned at once, this sleeps until the next boundary so that the caller cannot run
// unbounded. Headless presenting never waits.
bool PlatformPresent(Platform* p) {
  if (!p) return false;
  if (p->headless) {
    ResolveMultisample(*p);
    glFlush();
    return true;
  }
  const int64_t before = PlatformCounter();
  SDL_GL_SwapWindow(p->window);
  const int64_t after = PlatformCounter();
  if (PresentSwapWaited(SecondsOf(after - before), p->software, p->pace.period)) {
    PresentPaceWaited(p->pace, SecondsOf(after));
    return true;
  }
  const double target = PresentPaceTarget(p->pace, SecondsOf(after));
  PlatformSleepUntil(static_cast<int64_t>(target * static_cast<double>(PlatformCounterFrequency())));
  return true;
}

// Boundaries lie at origin + n x period. Take origin 0, a period of 10 ms and lastBoundary 4. At
// 43 ms boundary 5 is still ahead, so the target is 50 ms. At 57 ms it has passed, so the frame
// goes out at once and 5 is noted: lost time is not made up by a burst of quick frames. The period
// must be above zero.
double PresentPaceTarget(PresentPace& pace, double now) {
  const double since = now - pace.origin;
  const int64_t passed = static_cast<int64_t>(std::floor(since / pace.period));  // latest boundary <= now
  const int64_t next = pace.lastBoundary + 1;
  if (pace.lastBoundary < 0 || next <= passed) {
    // First frame, or late: at once.
    pace.lastBoundary = passed;
    return now;
  }
  pace.lastBoundary = next;
  return pace.origin + static_cast<double>(next) * pace.period;
}

void PresentPaceWaited(PresentPace& pace, double now) {
  // Keeps the count in step while the display sets the pace, so a later swap that does not wait
  // continues from the present boundary.
  pace.lastBoundary = static_cast<int64_t>(std::floor((now - pace.origin) / pace.period));
}

// With a period of 16 ms the threshold is 4 ms: a swap of 0.3 ms did not wait, one of 9 ms did. A
// software renderer's swap can take long through drawing alone, so its duration proves nothing.
bool PresentSwapWaited(double seconds, bool softwareRenderer, double period) {
  return !softwareRenderer && seconds > 0.25 * period;
}

void PlatformClear(Platform* p, float r, float g, float b, float a) {
  if (!p) return;
  glBindFramebuffer(GL_FRAMEBUFFER, PlatformFramebuffer(p));
  // Keeps later drawing out of the bar's strip. glClear is not limited by the viewport, so the
  // clear reaches the strip too.
  glViewport(0, 0, p->width, p->height);
  // glClear honours the depth mask; with depth writes left off, the old depth values would
  // survive.
  glDepthMask(GL_TRUE);
  glClearColor(r, g, b, a);
  glClearDepth(1.0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

namespace {

// Reads the lowest `height` rows (the drawing area, or with the bar's strip the whole window).
bool ReadRows(Platform* p, std::vector<uint8_t>& rgba, int& width, int& height) {
  if (width <= 0 || height <= 0) return false;
  rgba.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 0);
  // Must come before the binding below: it fills the plain framebuffer with the averaged samples
  // and changes the read binding.
  ResolveMultisample(*p);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, p->framebuffer);
  // A window's new picture is in the back buffer until the swap, whose contents are undefined
  // afterwards, so read before PlatformPresent.
  if (!p->headless) glReadBuffer(GL_BACK);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  // GL rows run bottom-up.
  const size_t stride = static_cast<size_t>(width) * 4;
  std::vector<uint8_t> row(stride);
  // Swaps rows from the outside in to make the picture top-down. With 5 rows, 0 and 4 then 1 and 3
  // change places, and row 2 stays.
  for (int y = 0; y < height / 2; ++y) {
    uint8_t* a = rgba.data() + static_cast<size_t>(y) * stride;
    uint8_t* b = rgba.data() + static_cast<size_t>(height - 1 - y) * stride;
    std::memcpy(row.data(), a, stride);
    std::memcpy(a, b, stride);
    std::memcpy(b, row.data(), stride);
  }
  return glGetError() == GL_NO_ERROR;
}

}  // namespace

bool PlatformReadPixels(Platform* p, std::vector<uint8_t>& rgba, int& width, int& height) {
  if (!p) return false;
  width = p->width;
  height = p->height;
  return ReadRows(p, rgba, width, height);
}

bool PlatformReadWindowPixels(Platform* p, std::vector<uint8_t>& rgba, int& width, int& height) {
  if (!p) return false;
  width = p->width;
  // The strip lies above the drawing area, so its rows come first in the flipped result.
  height = p->height + p->barHeight;
  return ReadRows(p, rgba, width, height);
}

std::string PlatformRendererName(const Platform* p) {
  if (!p) return {};
  const GLubyte* name = glGetString(GL_RENDERER);
  return name ? reinterpret_cast<const char*>(name) : "";
}

bool PlatformIsSoftwareRenderer(const Platform* p) {
  return SoftwareRendererName(PlatformRendererName(p).c_str());
}

int64_t PlatformCounter() {
  // PlatformSleepUntil sleeps on this same clock, so counter values serve directly as wake-up
  // times. It does not jump when the system time is set.
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

int64_t PlatformCounterFrequency() { return 1000000000LL; }

void PlatformSleepMs(int milliseconds) {
  if (milliseconds <= 0) return;
  // The nanosecond part must stay below one second: 1500 ms becomes 1 s and 500000000 ns.
  timespec ts{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
  nanosleep(&ts, nullptr);
}

void PlatformSleepUntil(int64_t counter) {
  // Sleeps through the bulk, then a short final sleep to the mark itself: the first wake-up may
  // be late by the timer's slack, the second is short.
  const int64_t early = counter - PlatformCounterFrequency() / 1000;
  for (const int64_t mark : {early, counter}) {
    // Marks already passed are skipped: with under a millisecond to go only the final sleep runs,
    // and a time in the past returns at once.
    if (PlatformCounter() >= mark) continue;
    const timespec ts{static_cast<time_t>(mark / 1000000000LL), static_cast<long>(mark % 1000000000LL)};
    // The wake-up time is absolute, so starting again after a signal does not lengthen the sleep.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
  }
}

bool PlatformMonitorSize(int& width, int& height) {
  // Video is started just for the question when it was off and stopped again afterwards, leaving a
  // running window undisturbed. On failure the outputs keep their values.
  const bool wasOn = SDL_WasInit(SDL_INIT_VIDEO) != 0;
  if (!wasOn && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
  SDL_Rect bounds{};
  const bool ok = SDL_GetDisplayBounds(0, &bounds) == 0 && bounds.w > 0 && bounds.h > 0;
  if (ok) {
    width = bounds.w;
    height = bounds.h;
  }
  if (!wasOn) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  return ok;
}

bool PlatformDisplayPresent(std::string& why) {
  // An unset variable and an empty one are treated alike.
  auto named = [](const char* name) -> std::string {
    const char* v = std::getenv(name);
    return v ? v : "";
  };
  // A video driver chosen by name draws where it was asked to (the console, an offscreen test).
  if (!named("SDL_VIDEODRIVER").empty()) return true;
  const std::string x11 = named("DISPLAY");
  const std::string wayland = named("WAYLAND_DISPLAY");
  if (x11.empty() && wayland.empty()) {
    why = "no display: neither DISPLAY nor WAYLAND_DISPLAY is set";
    return false;
  }
  // A display that is named must also open: when none does, the video library falls back to
  // drawing offscreen, and a window would open nowhere and never end.
  const bool wasOn = SDL_WasInit(SDL_INIT_VIDEO) != 0;
  if (!wasOn && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    why = std::string("no display: ") + SDL_GetError();
    return false;
  }
  const char* driver = SDL_GetCurrentVideoDriver();
  // Copied before the video subsystem may shut down, so the comparison below does not depend on
  // SDL's own string.
  const std::string used = driver ? driver : "";
  if (!wasOn) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  // These drivers open no window on the named display, so SDL's start succeeding is not enough.
  if (used.empty() || used == "offscreen" || used == "dummy" || used == "evdev") {
    why = "no display: " + (x11.empty() ? "WAYLAND_DISPLAY " + wayland : "DISPLAY " + x11) + " cannot be opened";
    return false;
  }
  return true;
}

// On Linux a nice value set through the thread id belongs to that thread alone.
bool PlatformThreadPriorityLower() {
  const id_t tid = static_cast<id_t>(syscall(SYS_gettid));
  // -1 is a valid nice value as well as the error result, so only errno, cleared beforehand, tells
  // them apart.
  errno = 0;
  const int now = getpriority(PRIO_PROCESS, tid);
  if (errno != 0) return false;
  // 19 is the lowest priority there is: 0 becomes 5, and 17 becomes 19 instead of 22. Raising the
  // value needs no privilege, while lowering it again usually does.
  return setpriority(PRIO_PROCESS, tid, std::min(now + 5, 19)) == 0;
}

int PlatformThreadNice() {
  return getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
}

std::string PlatformExecutablePath() {
  char buf[PATH_MAX];
  // readlink writes no terminating zero, so the string is built from the returned length.
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<size_t>(n));
}

bool PlatformMessageBox(Platform* p, std::string_view textUtf8, std::string_view captionUtf8,
                        MessageBoxKind kind) {
  // SDL wants zero-terminated strings, which a string_view does not promise; the copies live until
  // the box is closed.
  const std::string text(textUtf8), caption(captionUtf8);
  SDL_MessageBoxButtonData buttons[2];
  int count = 0;
  if (kind == MessageBoxKind::YesNo) {
    // Button ids carry the answer: 1 for yes or OK, 0 for no. Escape chooses no here, while the
    // single OK button answers to both keys.
    buttons[0] = {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 0, "いいえ"};
    buttons[1] = {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, 1, "はい"};
    count = 2;
  } else {
    buttons[0] = {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 1, "OK"};
    count = 1;
  }
  SDL_MessageBoxData data{};
  data.flags = SDL_MESSAGEBOX_INFORMATION;
  data.window = p ? p->window : nullptr;
  data.title = caption.c_str();
  data.message = text.c_str();
  data.numbuttons = count;
  data.buttons = buttons;
  int pressed = 0;
  if (SDL_ShowMessageBox(&data, &pressed) != 0) return false;
  // A box closed without a button being pressed does not report 1, so it counts as no.
  return pressed == 1;
}

}  // namespace qz
