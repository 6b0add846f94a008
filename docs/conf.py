"""Sphinx settings for the documentation site, built by `make docs`."""

import pathlib
import tomllib

PROJECT_FILE = pathlib.Path(__file__).resolve().parents[1] / "pyproject.toml"
METADATA = tomllib.loads(PROJECT_FILE.read_text())["project"]

project = METADATA["name"]
release = version = METADATA["version"]
author = "the tempolith developers"
copyright = f"{author}; licensed under the MIT licence"

extensions = ["myst_parser"]
source_suffix = {".md": "markdown"}
root_doc = "index"
# Headings get the anchors that GitHub gives them, so that the same links
# work on the built site and in the repository's Markdown view.
myst_heading_anchors = 3
# Quotes stay as typed: the error messages are quoted exactly.
smartquotes = False
exclude_patterns = ["_build"]

html_theme = "furo"
html_title = f"tempolith {release}"
html_static_path = ["_static"]
# The layout at widths between the theme's breakpoints, and the tables' type.
html_css_files = ["layout.css"]
# Named in every page, so that a browser does not ask the server for
# /favicon.ico.
html_favicon = "_static/icon.svg"

# Debian's furo ships the theme's sources without upstream's bundling step:
# its furo.css imports "~normalize.css", a name that only the bundler
# resolves, and its furo.js imports Gumshoe's script, which defines a global
# rather than an ES module export, as a module namespace, so that the table
# of contents' set-up raises "Gumshoe is not a constructor". The built site
# gets normalize.css from Debian's node-normalize.css under that name, and
# furo.js takes Gumshoe from the global; where the theme has neither fault,
# nothing changes.
NORMALIZE_CSS = pathlib.Path("/usr/share/nodejs/normalize.css/normalize.css")
GUMSHOE_AS_NAMESPACE = 'import * as Gumshoe from "./gumshoe-patched.js";'
GUMSHOE_AS_GLOBAL = 'import "./gumshoe-patched.js";\nconst Gumshoe = window.Gumshoe;'


def mend_packaged_theme(app, exception):
    if exception is not None or app.builder.format != "html":
        return
    static = pathlib.Path(app.outdir) / "_static"
    if '@import "~normalize.css"' in (static / "styles" / "furo.css").read_text():
        (static / "styles" / "~normalize.css").write_bytes(NORMALIZE_CSS.read_bytes())
    script = static / "scripts" / "furo.js"
    script.write_text(script.read_text().replace(GUMSHOE_AS_NAMESPACE, GUMSHOE_AS_GLOBAL))


def setup(app):
    app.connect("build-finished", mend_packaged_theme)
