"""Opens every page of the built documentation site in headless Chromium,
served from 127.0.0.1, and checks that each loads with no console error,
that every image on it has loaded, and that every link within the site
leads to a page and, with a fragment, to an element of that page; that every
image of the content links to its full-size file and has a caption; and, at
each of WIDTHS, that nothing of the content reaches past the window's sides
(a table or code block may scroll in its own box) and that "On this page"
is shown where the page has one. Saves a screenshot of each page at each
width.

    python3 tools/page_check.py SITE SCREENSHOTS

SITE is the folder that Sphinx wrote (build/docs/html). Chromium and its
driver are Debian's (/usr/bin/chromium, /usr/bin/chromedriver, or
CHROMIUM and CHROMEDRIVER); Chromium starts with a new empty profile and
without the services that would reach the network."""

import functools
import http.server
import os
import pathlib
import sys
import tempfile
import threading
import urllib.error
import urllib.parse
import urllib.request

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

CHROMIUM = os.environ.get("CHROMIUM", "/usr/bin/chromium")
CHROMEDRIVER = os.environ.get("CHROMEDRIVER", "/usr/bin/chromedriver")
FLAGS = [
    "--headless",
    "--disable-gpu",
    "--disable-quic",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
]
# Window widths in CSS pixels: a common laptop's, and one past the theme's
# widest breakpoint (82em, 1312 px).
WIDTHS = (1280, 1440)
HEIGHT = 1000
# Images that have not loaded, or loaded as nothing.
MISSING_IMAGES = "return [...document.images].filter(i => !(i.complete && i.naturalWidth > 0)).map(i => i.src);"
LINKS = "return [...document.querySelectorAll('a[href]')].map(a => a.href);"
# Images of the content that are not the link to their own file in a figure
# with a caption.
BARE_IMAGES = """
return [...document.querySelectorAll("article[role=main] img")].filter(image =>
    image.closest("a")?.href !== image.src || !image.closest("figure")?.querySelector("figcaption")?.innerText.trim()
).map(image => image.src);
"""
# Elements of the content that reach past the window's left or right side,
# outside a box that scrolls them. The window's width comes first.
OVERFLOWING = """
const width = document.documentElement.clientWidth;
const scrolls = element => ["auto", "scroll"].includes(getComputedStyle(element).overflowX);
const inScrollingBox = element => {
    for (let box = element.parentElement; box; box = box.parentElement) {
        if (scrolls(box)) return true;
    }
    return false;
};
const overflowing = [...document.querySelectorAll("article[role=main] *")].filter(element => {
    const edges = element.getBoundingClientRect();
    return edges.width > 0 && (edges.left < -0.5 || edges.right > width + 0.5) && !inScrollingBox(element);
});
return [width, overflowing.map(element =>
    `${element.tagName.toLowerCase()}${element.id ? "#" + element.id : ""} ` +
    `(${Math.round(element.getBoundingClientRect().right)} px): ${element.innerText.trim().slice(0, 60)}`)];
"""
# Whether "On this page" is shown, or None where the page has no sections.
TABLE_OF_CONTENTS_SHOWN = """
const drawer = document.querySelector(".toc-drawer");
if (!drawer?.querySelector(".toc-tree li")) return null;
const edges = drawer.getBoundingClientRect();
return getComputedStyle(drawer).display !== "none" && getComputedStyle(drawer).visibility === "visible" &&
    edges.width > 0 && edges.left >= 0 && edges.right <= document.documentElement.clientWidth + 0.5;
"""
# What a fragment can name: an element's id, or an anchor's name.
IDS = (
    "return [...document.querySelectorAll('[id]')].map(e => e.id)"
    ".concat([...document.querySelectorAll('a[name]')].map(a => a.name));"
)


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, format, *args):
        pass


def serve(site):
    """A server of `site` on a free port of 127.0.0.1, in a thread."""
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(QuietHandler, directory=site))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def browser(profile):
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in FLAGS + [f"--window-size={WIDTHS[0]},{HEIGHT}", f"--user-data-dir={profile}"]:
        options.add_argument(flag)
    # The sandbox refuses to start as root.
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    # The root's /dev/shm may be small or missing.
    options.add_argument("--disable-dev-shm-usage")
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    return webdriver.Chrome(options=options, service=Service(executable_path=CHROMEDRIVER))


def layout_problems(driver, page, width):
    """What does not fit on `page`, loaded in `driver`, at a window `width`
    CSS pixels wide."""
    driver.set_window_size(width, HEIGHT)
    shown, overflowing = driver.execute_script(OVERFLOWING)
    # The window's frame takes nothing in headless mode; the scroll bar may.
    if not width - 20 <= shown <= width:
        return [f"{page}: the window is {shown} px wide, not {width}"]
    problems = [f"{page} at {width} px: past the window's side: {element}" for element in overflowing]
    if driver.execute_script(TABLE_OF_CONTENTS_SHOWN) is False:
        problems.append(f"{page} at {width} px: \"On this page\" is hidden")
    return problems


def check(site, screenshots):
    """The problems found, one line each."""
    # The pages, not the theme's and Sphinx's own files (_static, _sources).
    pages = sorted(
        path.relative_to(site).as_posix()
        for path in site.rglob("*.html")
        if not any(part.startswith("_") for part in path.relative_to(site).parts)
    )
    server = serve(str(site))
    base = f"http://127.0.0.1:{server.server_port}/"
    problems, ids, links = [], {}, []
    screenshots.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory() as profile:
        driver = browser(profile)
        try:
            for page in pages:
                url = base + page
                driver.get(url)
                for entry in driver.get_log("browser"):
                    if entry["level"] == "SEVERE":
                        problems.append(f"{page}: console: {entry['message']}")
                problems += [f"{page}: image not loaded: {src}" for src in driver.execute_script(MISSING_IMAGES)]
                problems += [
                    f"{page}: image without a link to its file or a caption: {src}"
                    for src in driver.execute_script(BARE_IMAGES)
                ]
                ids[url] = set(driver.execute_script(IDS))
                links += [(page, link) for link in driver.execute_script(LINKS) if link.startswith(base)]
                for width in WIDTHS:
                    problems += layout_problems(driver, page, width)
                    name = f"{page.replace('/', '-').removesuffix('.html')}-{width}.png"
                    driver.save_screenshot(str(screenshots / name))
        finally:
            driver.quit()
    for page, link in links:
        target, fragment = urllib.parse.urldefrag(link)
        if target.endswith("/"):
            target += "index.html"
        if target in ids:
            if fragment and urllib.parse.unquote(fragment) not in ids[target]:
                problems.append(f"{page}: link to a missing fragment: {link}")
            continue
        try:
            urllib.request.urlopen(target).close()
        except urllib.error.URLError as error:
            problems.append(f"{page}: broken link: {link} ({error})")
    server.shutdown()
    widths = " and ".join(f"{width} px" for width in WIDTHS)
    print(f"page check: {len(pages)} pages at {widths}, {len(links)} links within the site; "
          f"screenshots in {screenshots}")
    return problems


def main():
    site, screenshots = (pathlib.Path(argument) for argument in sys.argv[1:3])
    problems = check(site, screenshots)
    for problem in problems:
        print(problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
