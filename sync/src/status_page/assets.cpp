/*
 * Holds the site page's style sheet, icon and script as text compiled into the program, so serving
 * them reads no file from disk. Each function returns a view of a string literal, which stays
 * valid for the life of the program. The server hands them out at /page.css, /icon.svg and
 * /page.js, and the markup from page.cpp refers to those paths. The class names, element ids and
 * the refresh attribute used here must match what page.cpp writes, since nothing checks them
 * against each other.
 */
#include "syncsvc/status_page/assets.hpp"

namespace syncsvc::status_page {

// Colours are custom properties, so the dark scheme only redefines the variables and the rules
// below them stay the same. The verdict takes the classes ok, warn, bad or info from verdict_look;
// a terminal row is green by default and changes only for bad and wait. Below 60rem a row is one
// column and a wide fact spans the whole line; from 60rem on, the row has three columns with the
// chart in the last.
std::string_view page_css() {
    // The css delimiter lets quotes and parentheses stand unescaped; only the sequence that closes
    // the literal may not occur inside. The 7px chart text is measured in the drawing's own units,
    // so it scales with the chart.
    return R"css(:root {
  color-scheme: light dark;
  --bg: #f6f7f9; --card: #ffffff; --text: #1d2330; --dim: #5d6675; --line: #dde1e7;
  --ok: #1f8a4c; --warn: #b86e00; --bad: #c62f2f; --info: #2f64c6; --bar: #3d7be0; --none: #c4cad3;
}
@media (prefers-color-scheme: dark) {
  :root { --bg: #14171c; --card: #1d2128; --text: #e6e9ee; --dim: #9aa3b1; --line: #2e343e;
          --ok: #43c27a; --warn: #e3a23b; --bad: #ef6262; --info: #6f9cf0; --bar: #5a93f0; --none: #414955; }
}
* { box-sizing: border-box; }
body { margin: 0; background: var(--bg); color: var(--text);
       font: 15px/1.45 system-ui, -apple-system, "Segoe UI", Roboto, sans-serif; }
header.top { display: flex; flex-wrap: wrap; align-items: baseline; justify-content: space-between;
             gap: .25rem 1rem; padding: .75rem 1rem; border-bottom: 1px solid var(--line); background: var(--card); }
h1 { font-size: 1.15rem; margin: 0; }
.connection { margin: 0; color: var(--dim); font-size: .9rem; }
.connection.bad { color: var(--bad); font-weight: 600; }
main { padding: 1rem; max-width: 80rem; margin: 0 auto; }
main.stale { opacity: .55; }
.verdict { margin: 0 0 .5rem; padding: .75rem 1rem; border-radius: .5rem; font-size: 1.1rem; font-weight: 600;
           background: var(--card); border-left: .4rem solid var(--dim); overflow-wrap: anywhere; }
.verdict .sign { display: inline-block; width: .8em; height: .8em; border-radius: 50%; margin-right: .5em;
                 background: var(--dim); vertical-align: -.05em; }
.verdict.ok .sign { background: var(--ok); } .verdict.warn .sign { background: var(--warn); }
.verdict.bad .sign { background: var(--bad); } .verdict.info .sign { background: var(--info); }
.verdict.ok { border-color: var(--ok); } .verdict.warn { border-color: var(--warn); }
.verdict.bad { border-color: var(--bad); } .verdict.info { border-color: var(--info); }
.meta { margin: .25rem 0 1rem; color: var(--dim); font-size: .9rem; }
.terminals { display: grid; gap: .75rem; }
.terminal { background: var(--card); border: 1px solid var(--line); border-left: .4rem solid var(--ok);
            border-radius: .5rem; padding: .75rem 1rem; display: grid; gap: .25rem 1.5rem;
            grid-template-columns: 1fr; overflow-wrap: anywhere; }
.terminal.bad { border-left-color: var(--bad); } .terminal.wait { border-left-color: var(--info); }
@media (min-width: 60rem) {
  .terminal { grid-template-columns: 15rem 1fr 16rem; align-items: start; }
  .terminal > header { grid-row: span 3; }
  .terminal > .chart { grid-column: 3; grid-row: 1 / span 3; }
}
.terminal h2 { font-size: 1.05rem; margin: 0 .5rem 0 0; display: inline; }
.mark { font-size: .8rem; font-weight: 700; text-transform: uppercase; letter-spacing: .03em; color: var(--ok); }
.bad .mark { color: var(--bad); } .wait .mark { color: var(--info); }
.kind { display: block; color: var(--dim); font-size: .85rem; }
.identity { margin: .15rem 0 0; color: var(--dim); font-size: .85rem; }
.facts { margin: 0; display: grid; grid-template-columns: repeat(auto-fill, minmax(8rem, 1fr)); gap: .25rem 1rem; }
@media (min-width: 60rem) { .facts { grid-template-columns: repeat(auto-fill, minmax(13rem, 1fr)); } }
.facts div.wide { grid-column: 1 / -1; }
@media (min-width: 60rem) { .facts div.wide { grid-column: auto; } }
.facts div { min-width: 0; }
.facts dt { color: var(--dim); font-size: .8rem; }
.facts dd { margin: 0; font-variant-numeric: tabular-nums; }
.problem { margin: .25rem 0 0; color: var(--bad); font-weight: 600; }
.failures { margin: 0; padding-left: 1.1rem; color: var(--bad); font-size: .9rem; }
.chart { margin: 0; }
.chart svg { width: 100%; height: auto; display: block; }
.chart rect { fill: var(--bar); } .chart line { stroke: var(--none); stroke-width: 1; }
.chart text { font-size: 7px; fill: var(--dim); }
.chart text.now { text-anchor: end; }
.chart figcaption { color: var(--dim); font-size: .8rem; }
footer { padding: 1rem; color: var(--dim); font-size: .85rem; text-align: center; }
footer a { color: inherit; }
)css";
}

// The colours are written out because an icon is loaded as a document of its own, where the
// variables of page_css do not apply.
std::string_view page_icon() {
    return R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16"><rect x="1" y="9" width="3" height="6" fill="#3d7be0"/><rect x="6.5" y="4" width="3" height="11" fill="#3d7be0"/><rect x="12" y="1" width="3" height="14" fill="#1f8a4c"/></svg>
)svg";
}

// Replaces the children of the board element with the fragment from /board, again and again. The
// next round is scheduled only after the last fetch has settled, so requests never overlap. A
// request still open after one interval, body included, is aborted where the browser has
// AbortController: at 5 s a silent server is given up at 5 s and asked again at 10 s. Any failure
// dims the old board and tells when it was last updated; the next good answer clears both.
std::string_view page_js() {
    // A missing, zero or non-numeric data-refresh-seconds falls back to 5 seconds. The catch comes
    // before the last then, so the loop goes on after a failure too.
    return R"js("use strict";
(function () {
  var board = document.getElementById("board");
  var note = document.getElementById("connection");
  if (!board || !note) return;
  var every = 1000 * (Number(note.getAttribute("data-refresh-seconds")) || 5);
  var lastSeen = new Date();

  function say(text, bad) {
    note.textContent = text;
    note.className = bad ? "connection bad" : "connection";
  }

  function put(html) {
    // Parsed apart, then moved in: the server escaped every text from
    // outside, and a script inside would not run here either.
    var parsed = new DOMParser().parseFromString(html, "text/html");
    board.replaceChildren.apply(board, Array.prototype.slice.call(parsed.body.childNodes));
    board.classList.remove("stale");
    lastSeen = new Date();
    say("Updated " + lastSeen.toLocaleTimeString() + ", every " + every / 1000 + " s", false);
  }

  function refresh() {
    var controller = typeof AbortController === "function" ? new AbortController() : null;
    var timer = setTimeout(function () { if (controller) controller.abort(); }, every);
    fetch("/board", { cache: "no-store", signal: controller ? controller.signal : undefined })
      .then(function (answer) {
        if (!answer.ok) throw new Error("HTTP " + answer.status);
        return answer.text();
      })
      .then(put)
      .catch(function () {
        board.classList.add("stale");
        say("sync does not answer since " + lastSeen.toLocaleTimeString() +
            ": it stopped, or this PC cannot be reached. The page shows what it last saw.", true);
      })
      .then(function () {
        clearTimeout(timer);
        setTimeout(refresh, every);
      });
  }
  setTimeout(refresh, every);
})();
)js";
}

}  // namespace syncsvc::status_page
