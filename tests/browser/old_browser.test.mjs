// A browser too old for the page (Internet Explorer 11 on Windows 10 LTSC, where the window falls
// back to the default browser) gets one readable paragraph instead of a blank page; a current one
// gets the page. The check runs in the page's first bytes, so the page file is enough: no agent.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { launchBrowser, SHOTS_DIR } from "./harness.mjs";

const PAGE = "file://" + path.resolve(import.meta.dirname, "..", "..", "assets", "index.html");
const WINDOWS_UA = "Mozilla/5.0 (Windows NT 10.0; WOW64; Trident/7.0; rv:11.0) like Gecko";

let browser;
before(async () => (browser = await launchBrowser()));
after(() => browser?.close());

describe("a browser older than the page", () => {
  const cases = [
    { what: "a current browser", remove: null, ua: null, want: null },
    { what: "no fetch", remove: "fetch", ua: null, want: /^Este navegador es demasiado antiguo para mostrar Tavelo Varno\. Instala un navegador actual/ },
    { what: "no event stream", remove: "EventSource", ua: null, want: /Instala un navegador actual, como Firefox o Chromium, y vuelve a abrir Tavelo Varno\.$/ },
    { what: "no ES2017, on Windows", remove: "padStart", ua: WINDOWS_UA, want: /«WebView2 Runtime» de Microsoft/ },
  ];
  for (const c of cases) {
    it(c.what, async () => {
      const page = await browser.context.newPage();
      try {
        await page.addInitScript(({ remove, ua }) => {
          if (remove === "padStart") delete String.prototype.padStart;
          else if (remove) window[remove] = undefined;
          if (ua) Object.defineProperty(navigator, "userAgent", { get: () => ua });
        }, { remove: c.remove, ua: c.ua });
        await page.goto(PAGE);
        const shown = await page.evaluate(() => {
          const p = document.getElementById("old-browser");
          const visible = (e) => !!e && e.getClientRects().length > 0;
          return {
            paragraph: visible(p) ? p.textContent : null,
            // Everything else of the page stays out of sight behind the paragraph.
            others: Array.from(document.body.children).filter((e) => e !== p && visible(e)).map((e) => e.tagName + "." + e.className),
          };
        });
        if (!c.want) {
          assert.equal(shown.paragraph, null);
          return;
        }
        assert.match(shown.paragraph ?? "", c.want);
        assert.deepEqual(shown.others, []);
        fs.mkdirSync(SHOTS_DIR, { recursive: true });
        await page.screenshot({ path: path.join(SHOTS_DIR, `old-browser-${c.remove}.png`) });
      } finally {
        await page.close();
      }
    });
  }
});
