// Times a program's start as a user sees it, from outside, on an X server with a window
// manager: starts the program, notes when its first managed top-level window is mapped
// ("shown"), then reads the screen's pixels in a region of that window until the region
// settles, and reports when rows were first drawn there ("rows").
//
//   orvxwatch [--region X,Y,W,H] [--min-size W,H] [--settle S] [--timeout S] [--shown-only]
//             [--save FILE.ppm] -- PROGRAM [ARGS...]
//
// The region is in the window's own coordinates (without the frame). Rows count as drawn in
// the first picture of the region that has at least half the dark (text) pixels of the
// settled picture and at least 80 % of its light (background) pixels: an empty list, a
// window not yet painted (the dark root behind it) or a grey placeholder do not count.
//
// Prints "shown SECONDS" and "rows SECONDS" ("rows -" when none were drawn), both from
// just before the program was started, then ends the program (its whole process group).
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

double now()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

struct Picture {
    double t = 0;
    long light = 0, ink = 0;
    unsigned long long hash = 0;
};

[[noreturn]] void usage()
{
    std::fprintf(stderr, "usage: orvxwatch [--region X,Y,W,H] [--min-size W,H] [--settle S] [--timeout S]"
                         " [--shown-only] [--save FILE.ppm] -- PROGRAM [ARGS...]\n");
    std::exit(2);
}

int g_xerror = 0;
int onXError(Display *, XErrorEvent *e)
{
    g_xerror = e->error_code;   // a window that went away between two calls
    return 0;
}

bool measure(Display *dpy, Window root, int x, int y, int w, int h, Picture &p)
{
    const int sw = DisplayWidth(dpy, DefaultScreen(dpy)), sh = DisplayHeight(dpy, DefaultScreen(dpy));
    const int x0 = std::max(0, x), y0 = std::max(0, y);
    const int x1 = std::min(sw, x + w), y1 = std::min(sh, y + h);
    if (x1 <= x0 || y1 <= y0)
        return false;
    XImage *img = XGetImage(dpy, root, x0, y0, unsigned(x1 - x0), unsigned(y1 - y0), AllPlanes, ZPixmap);
    if (!img)
        return false;
    p.light = p.ink = 0;
    unsigned long long hash = 1469598103934665603ull;
    auto shiftOf = [](unsigned long mask) {
        int s = 0;
        while (mask && !(mask & 1)) {
            mask >>= 1;
            ++s;
        }
        return s;
    };
    const int rs = shiftOf(img->red_mask), gs = shiftOf(img->green_mask), bs = shiftOf(img->blue_mask);
    for (int j = 0; j < img->height; ++j) {
        for (int i = 0; i < img->width; ++i) {
            const unsigned long px = img->bits_per_pixel == 32
                                         ? reinterpret_cast<const uint32_t *>(img->data + j * img->bytes_per_line)[i]
                                         : XGetPixel(img, i, j);
            const unsigned r = unsigned((px & img->red_mask) >> rs) & 0xff;
            const unsigned g = unsigned((px & img->green_mask) >> gs) & 0xff;
            const unsigned b = unsigned((px & img->blue_mask) >> bs) & 0xff;
            const unsigned luma = (299 * r + 587 * g + 114 * b) / 1000;
            if (luma >= 160)
                ++p.light;
            else if (luma < 110)
                ++p.ink;
            hash = (hash ^ (px & 0xffffff)) * 1099511628211ull;
        }
    }
    p.hash = hash;
    XDestroyImage(img);
    return true;
}

void saveScreen(Display *dpy, Window root, const char *path)
{
    const int sw = DisplayWidth(dpy, DefaultScreen(dpy)), sh = DisplayHeight(dpy, DefaultScreen(dpy));
    XImage *img = XGetImage(dpy, root, 0, 0, unsigned(sw), unsigned(sh), AllPlanes, ZPixmap);
    FILE *f = img ? std::fopen(path, "wb") : nullptr;
    if (f) {
        std::fprintf(f, "P6\n%d %d\n255\n", sw, sh);
        for (int j = 0; j < sh; ++j)
            for (int i = 0; i < sw; ++i) {
                const unsigned long px = XGetPixel(img, i, j);
                const unsigned char rgb[3] = {static_cast<unsigned char>(px >> 16), static_cast<unsigned char>(px >> 8),
                                              static_cast<unsigned char>(px)};
                std::fwrite(rgb, 1, 3, f);
            }
        std::fclose(f);
    }
    if (img)
        XDestroyImage(img);
}

} // namespace

int main(int argc, char *argv[])
{
    int rx = 0, ry = 0, rw = 0, rh = 0, minW = 200, minH = 100;
    double settle = 1.5, timeout = 60;
    bool shownOnly = false;
    const char *save = nullptr;
    int a = 1;
    for (; a < argc; ++a) {
        const std::string arg = argv[a];
        auto value = [&]() -> const char * {
            if (a + 1 >= argc)
                usage();
            return argv[++a];
        };
        if (arg == "--") {
            ++a;
            break;
        } else if (arg == "--region") {
            if (std::sscanf(value(), "%d,%d,%d,%d", &rx, &ry, &rw, &rh) != 4)
                usage();
        } else if (arg == "--min-size") {
            if (std::sscanf(value(), "%d,%d", &minW, &minH) != 2)
                usage();
        } else if (arg == "--settle") {
            settle = std::atof(value());
        } else if (arg == "--timeout") {
            timeout = std::atof(value());
        } else if (arg == "--shown-only") {
            shownOnly = true;
        } else if (arg == "--save") {
            save = value();
        } else {
            usage();
        }
    }
    if (a >= argc || (!shownOnly && (rw <= 0 || rh <= 0)))
        usage();

    Display *dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        std::fprintf(stderr, "orvxwatch: cannot open the display\n");
        return 1;
    }
    XSetErrorHandler(onXError);
    const Window root = DefaultRootWindow(dpy);
    XSelectInput(dpy, root, SubstructureNotifyMask);
    XSync(dpy, False);

    const double t0 = now();
    const pid_t child = fork();
    if (child == 0) {
        setpgid(0, 0);
        execvp(argv[a], argv + a);
        std::fprintf(stderr, "orvxwatch: cannot start %s: %s\n", argv[a], std::strerror(errno));
        _exit(127);
    }
    setpgid(child, child);

    Window client = 0;
    double shown = -1;
    int ax = 0, ay = 0;
    std::vector<Picture> pictures;
    double lastChange = 0;
    bool exited = false;
    auto locate = [&] {
        Window dummy;
        g_xerror = 0;
        XTranslateCoordinates(dpy, client, root, 0, 0, &ax, &ay, &dummy);
        XSync(dpy, False);
        return g_xerror == 0;
    };
    while (now() - t0 < timeout) {
        while (XPending(dpy)) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            if (ev.type == ReparentNotify && !client && ev.xreparent.parent != root) {
                // The window manager takes a new top-level window of the program into its frame.
                XWindowAttributes wa;
                g_xerror = 0;
                if (XGetWindowAttributes(dpy, ev.xreparent.window, &wa) && !g_xerror && !wa.override_redirect
                    && wa.width >= minW && wa.height >= minH)
                    client = ev.xreparent.window;
            } else if (ev.type == MapNotify && client && shown < 0) {
                // Shown when the frame holding the window is mapped, or the window itself.
                Window r, parent = client, *children = nullptr;
                unsigned n = 0;
                Window top = client;
                while (XQueryTree(dpy, top, &r, &parent, &children, &n) && parent != root && parent) {
                    if (children)
                        XFree(children);
                    children = nullptr;
                    top = parent;
                }
                if (children)
                    XFree(children);
                if (ev.xmap.window == top || ev.xmap.window == client) {
                    shown = now() - t0;
                    if (!shownOnly)
                        locate();
                }
            } else if (ev.type == ConfigureNotify && client && shown >= 0 && !shownOnly) {
                locate();
            }
        }
        if (shown >= 0 && shownOnly)
            break;
        if (shown >= 0) {
            Picture p;
            if (measure(dpy, root, ax + rx, ay + ry, rw, rh, p)) {
                p.t = now() - t0;
                if (pictures.empty() || pictures.back().hash != p.hash) {
                    pictures.push_back(p);
                    lastChange = p.t;
                } else if (p.t - lastChange >= settle) {
                    break;
                }
            }
        }
        int status;
        if (!exited && waitpid(child, &status, WNOHANG) == child) {
            exited = true;
            std::fprintf(stderr, "orvxwatch: the program ended (status %d)\n",
                         WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
            break;
        }
        usleep(shown >= 0 ? 3000 : 1000);
    }

    if (shown >= 0)
        std::printf("shown %.6f\n", shown);
    else
        std::printf("shown -\n");
    if (!shownOnly) {
        double rows = -1;
        if (!pictures.empty()) {
            const Picture &last = pictures.back();
            if (last.ink >= 20)
                for (const Picture &p : pictures)
                    if (p.ink * 2 >= last.ink && p.light * 10 >= last.light * 8) {
                        rows = p.t;
                        break;
                    }
        }
        if (rows >= 0)
            std::printf("rows %.6f\n", rows);
        else
            std::printf("rows -\n");
        std::fprintf(stderr, "orvxwatch: %zu pictures of the region; last: %ld dark, %ld light pixels\n",
                     pictures.size(), pictures.empty() ? 0L : pictures.back().ink,
                     pictures.empty() ? 0L : pictures.back().light);
    }
    std::fflush(stdout);
    if (save)
        saveScreen(dpy, root, save);

    if (!exited) {
        kill(-child, SIGTERM);
        for (int i = 0; i < 300; ++i) {
            if (waitpid(child, nullptr, WNOHANG) == child) {
                exited = true;
                break;
            }
            usleep(10000);
        }
        if (!exited) {
            kill(-child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
    }
    XCloseDisplay(dpy);
    return shown >= 0 ? 0 : 1;
}
