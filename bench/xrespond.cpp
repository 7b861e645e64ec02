// How soon a program's window answers the user, timed from outside on an X server: sends
// input through XTest (a click, a key, a turn of the wheel) to a window found by its title,
// and reads the screen's pixels in a region of that window until they change.
//
//   orvxrespond --title TEXT [--until-title TEXT] [--seconds S] [--every MS]
//               --probe NAME:KIND:X,Y:RX,RY,RW,RH [--probe ...]
//
// KIND is one of
//   click   a left click, at X,Y and at X,Y+RH/2 in turn (two rows of a list, say)
//   type    a click at X,Y (into an edit box), then the key "m", then "b", in turn (a click on
//           the list in between may have emptied the box: each key finds another file)
//   wheel   the wheel turned up, then down, at X,Y
// X,Y and the region RX,RY,RW,RH are in the window's own coordinates. The probes take turns,
// one every MS milliseconds (default 150), for S seconds (default 10) or until a window whose
// title ends with the --until-title text is shown.
//
// Prints one line per probe ("SECONDS NAME MS", the time since the start and how long the
// region took to change; "-" when it did not within 5 s), then per name and for all:
// "summary NAME count=N median=MS p95=MS max=MS".
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

double now()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

[[noreturn]] void usage()
{
    std::fprintf(stderr, "usage: orvxrespond --title TEXT [--until-title TEXT] [--seconds S] [--every MS]"
                         " --probe NAME:KIND:X,Y:RX,RY,RW,RH [--probe ...]\n");
    std::exit(2);
}

int onXError(Display *, XErrorEvent *)
{
    return 0;   // a window that went away between two calls
}

struct Probe {
    std::string name, kind;
    int x = 0, y = 0;
    int rx = 0, ry = 0, rw = 0, rh = 0;
    int turn = 0;
};

Probe parseProbe(const std::string &text)
{
    Probe p;
    char name[64] = {}, kind[16] = {};
    if (std::sscanf(text.c_str(), "%63[^:]:%15[^:]:%d,%d:%d,%d,%d,%d", name, kind, &p.x, &p.y, &p.rx, &p.ry, &p.rw,
                    &p.rh)
        != 8)
        usage();
    p.name = name;
    p.kind = kind;
    if (p.kind != "click" && p.kind != "type" && p.kind != "wheel")
        usage();
    return p;
}

std::string titleOf(Display *d, Window w)
{
    XTextProperty prop;
    std::string title;
    if (XGetWMName(d, w, &prop) && prop.value) {
        title.assign(reinterpret_cast<const char *>(prop.value), prop.nitems);
        XFree(prop.value);
    }
    return title;
}

bool viewable(Display *d, Window w)
{
    XWindowAttributes a;
    return XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
}

// The client window whose title matches (exactly, or at its end), shown; 0 when none.
Window findWindow(Display *d, Window w, const std::string &title, bool atEnd)
{
    const std::string t = titleOf(d, w);
    const bool match = atEnd ? t.size() >= title.size() && t.compare(t.size() - title.size(), title.size(), title) == 0
                             : t == title;
    if (!t.empty() && match && viewable(d, w))
        return w;
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &n))
        return 0;
    Window found = 0;
    for (unsigned i = 0; i < n && !found; ++i)
        found = findWindow(d, children[i], title, atEnd);
    if (children)
        XFree(children);
    return found;
}

unsigned long long regionHash(Display *d, Window root, int x, int y, int w, int h)
{
    XImage *img = XGetImage(d, root, x, y, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
    if (!img)
        return 0;
    unsigned long long hash = 1469598103934665603ull;
    for (int row = 0; row < h; ++row)
        for (int col = 0; col < w; ++col) {
            hash ^= XGetPixel(img, col, row);
            hash *= 1099511628211ull;
        }
    XDestroyImage(img);
    return hash;
}

// Where the probe's input goes, and there the pointer, before the time is taken: a motion
// is no input the window answers, and a wheel turned at once after a motion can be lost.
void aim(Display *d, const Probe &p, int ox, int oy)
{
    const int turn = p.turn % 2;
    const int y = p.kind == "click" && turn ? p.y + p.rh / 2 : p.y;
    XTestFakeMotionEvent(d, -1, ox + p.x, oy + y, 0);
    XSync(d, False);
}

void press(Display *d, unsigned button)
{
    XTestFakeButtonEvent(d, button, True, 0);
    XTestFakeButtonEvent(d, button, False, 0);
}

void send(Display *d, Probe &p)
{
    const int turn = p.turn++ % 2;
    if (p.kind == "click") {
        press(d, 1);
    } else if (p.kind == "wheel") {
        // Up first: the probes before may have left the list at its end.
        press(d, turn ? 5 : 4);
    } else {
        // Into the edit box first: a click elsewhere took the focus.
        press(d, 1);
        const KeyCode key = XKeysymToKeycode(d, turn ? XK_b : XK_m);
        XTestFakeKeyEvent(d, key, True, 0);
        XTestFakeKeyEvent(d, key, False, 0);
    }
    XSync(d, False);
}

double percentile(std::vector<double> v, double q)
{
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, size_t(q * double(v.size() - 1) + 0.5));
    return v[i];
}

} // namespace

int main(int argc, char *argv[])
{
    std::string title, until;
    double seconds = 10, every = 0.150;
    std::vector<Probe> probes;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc)
            usage();
        if (a == "--title")
            title = argv[++i];
        else if (a == "--until-title")
            until = argv[++i];
        else if (a == "--seconds")
            seconds = std::atof(argv[++i]);
        else if (a == "--every")
            every = std::atof(argv[++i]) / 1000.0;
        else if (a == "--probe")
            probes.push_back(parseProbe(argv[++i]));
        else
            usage();
    }
    if (title.empty() || probes.empty())
        usage();
    Display *d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "orvxrespond: cannot open the display\n");
        return 1;
    }
    XSetErrorHandler(onXError);
    const Window root = DefaultRootWindow(d);
    const Window w = findWindow(d, root, title, false);
    if (!w) {
        std::fprintf(stderr, "orvxrespond: no window \"%s\"\n", title.c_str());
        return 1;
    }
    std::map<std::string, std::vector<double>> taken;
    std::vector<double> all;
    int missed = 0;
    const double start = now();
    for (size_t n = 0; now() - start < seconds; ++n) {
        if (!until.empty() && findWindow(d, root, until, true))
            break;
        Probe &p = probes[n % probes.size()];
        int ox = 0, oy = 0;
        Window child;
        XTranslateCoordinates(d, w, root, 0, 0, &ox, &oy, &child);
        aim(d, p, ox, oy);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        const unsigned long long before = regionHash(d, root, ox + p.rx, oy + p.ry, p.rw, p.rh);
        const double sent = now();
        send(d, p);
        double answered = -1;
        while (now() - sent < 5.0) {
            if (regionHash(d, root, ox + p.rx, oy + p.ry, p.rw, p.rh) != before) {
                answered = now() - sent;
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
        if (answered < 0) {
            ++missed;
            std::printf("%.3f %s -\n", sent - start, p.name.c_str());
        } else {
            taken[p.name].push_back(answered * 1000);
            all.push_back(answered * 1000);
            std::printf("%.3f %s %.1f\n", sent - start, p.name.c_str(), answered * 1000);
        }
        std::fflush(stdout);
        // The window settles (a repaint after the first one) before the next probe.
        const double next = sent + std::max(every, answered < 0 ? 0.0 : answered + 0.05);
        while (now() < next)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    taken["all"] = all;
    for (const auto &[name, v] : taken)
        if (!v.empty())
            std::printf("summary %s count=%zu median=%.1f p95=%.1f max=%.1f\n", name.c_str(), v.size(),
                        percentile(v, 0.5), percentile(v, 0.95), *std::max_element(v.begin(), v.end()));
    std::printf("summary missed=%d\n", missed);
    XCloseDisplay(d);
    return 0;
}
