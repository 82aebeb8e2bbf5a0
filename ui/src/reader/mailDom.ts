// A message's HTML read by the web view's own parser, changed as a document and written out once:
// every <link> goes (resource hints reach a host even while images are blocked), links keep to the
// frame, and each form in which a message can show a remote image is found as the parser and the
// style engine see it: src (quoted or not), each srcset candidate, <picture> sources, image inputs,
// posters, background attributes, SVG images and every CSS url() in style attributes and <style>.
import { tokenize, TokenType, type CSSToken } from "@csstools/css-tokenizer";

// Where a remote image of the message is used: `apply` puts the image's new address in.
interface Use {
  apply(address: (n: number) => string): void;
}

export interface MailDom {
  // Each distinct remote image address once, in the order the message first uses it.
  urls: string[];
  // The document with each remote image at address(N), N its place in `urls`; call it once.
  html(address: (n: number) => string): string;
}

// The address the web view would load for an image reference, or null when it is no remote one.
export function remote_address(raw: string): string | null {
  const text = raw.trim();
  if (!/^https?:/i.test(text)) return null;
  try {
    const url = new URL(text);
    return url.protocol === "http:" || url.protocol === "https:" ? url.href : null;
  } catch {
    return null;
  }
}

// A srcset as the parser splits it: each candidate's address, and the text around it (its
// descriptors and separators) kept as it was.
export function srcset_parts(value: string): { text: string; url: boolean }[] {
  const out: { text: string; url: boolean }[] = [];
  let at = 0;
  const n = value.length;
  const space = (c: string) => c === " " || c === "\t" || c === "\n" || c === "\f" || c === "\r";
  while (at < n) {
    let start = at;
    while (at < n && (space(value[at]) || value[at] === ",")) at++;
    if (at > start) out.push({ text: value.slice(start, at), url: false });
    if (at >= n) break;
    start = at;
    while (at < n && !space(value[at])) at++;
    let end = at;
    // Commas that end the address belong to the separator.
    while (end > start && value[end - 1] === ",") end--;
    out.push({ text: value.slice(start, end), url: true });
    if (end < at) {
      out.push({ text: value.slice(end, at), url: false });
      continue;
    }
    // The descriptors: up to a comma outside parentheses.
    start = at;
    let depth = 0;
    while (at < n && !(value[at] === "," && depth === 0)) {
      if (value[at] === "(") depth++;
      else if (value[at] === ")" && depth > 0) depth--;
      at++;
    }
    if (at > start) out.push({ text: value.slice(start, at), url: false });
  }
  return out;
}

const CSS_URL_FUNCTIONS = new Set(["url", "src", "image-set", "-webkit-image-set", "image", "cross-fade", "-webkit-cross-fade"]);

function css_string(text: string): string {
  return `"${text.replace(/[\\"\n\r\f]/g, (c) => `\\${c.charCodeAt(0).toString(16)} `)}"`;
}

// A style text's remote image addresses as the CSS tokenizer reads them: url(...) tokens, and
// strings given to url(), src() and the image functions. `found` gets each; the answer writes the
// text again with the new addresses, or is null when there was none.
export function css_images(css: string, found: (url: string) => number): ((address: (n: number) => string) => string) | null {
  if (!/url|src|image|fade/i.test(css)) return null;
  const tokens = tokenize({ css });
  const places: { token: number; n: number }[] = [];
  const functions: string[] = [];
  tokens.forEach((t: CSSToken, i) => {
    switch (t[0]) {
      case TokenType.Function:
        functions.push(t[4].value.toLowerCase());
        break;
      case TokenType.OpenParen:
        functions.push("");
        break;
      case TokenType.CloseParen:
        functions.pop();
        break;
      case TokenType.URL: {
        const url = remote_address(t[4].value);
        if (url !== null) places.push({ token: i, n: found(url) });
        break;
      }
      case TokenType.String: {
        const inside = functions[functions.length - 1];
        const url = inside !== undefined && CSS_URL_FUNCTIONS.has(inside) ? remote_address(t[4].value) : null;
        if (url !== null) places.push({ token: i, n: found(url) });
        break;
      }
      default:
    }
  });
  if (places.length === 0) return null;
  return (address) => {
    const out = tokens.map((t) => t[1]);
    for (const p of places) out[p.token] = tokens[p.token][0] === TokenType.URL ? `url(${css_string(address(p.n))})` : css_string(address(p.n));
    return out.join("");
  };
}

const XLINK = "http://www.w3.org/1999/xlink";
const SVG = "http://www.w3.org/2000/svg";

export interface MailDomOptions {
  // Find the remote images for the shell to fetch (Show images in the window).
  images: boolean;
  // Otherwise: how many img sources keep their remote address (the rest are neutralised, as all are
  // while images are blocked).
  keep_img_src?: number;
}

// Reads `html` once. Without `images`, remote img sources beyond `keep_img_src` become
// data-blocked-src, as the text rewrite does.
export function read_mail(html: string, options: MailDomOptions): MailDom {
  const doc = new DOMParser().parseFromString(html, "text/html");
  const urls: string[] = [];
  const index = new Map<string, number>();
  const found = (url: string): number => {
    let n = index.get(url);
    if (n === undefined) {
      n = urls.push(url) - 1;
      index.set(url, n);
    }
    return n;
  };
  const uses: Use[] = [];
  const attr = (el: Element, name: string, value: (address: (n: number) => string) => string, ns: string | null = null) =>
    uses.push({ apply: (address) => (ns ? el.setAttributeNS(ns, name, value(address)) : el.setAttribute(name, value(address))) });
  const single = (el: Element, name: string, ns: string | null = null) => {
    const raw = ns ? el.getAttributeNS(ns, name.slice(name.indexOf(":") + 1)) : el.getAttribute(name);
    if (raw === null) return;
    const url = remote_address(raw);
    if (url === null) return;
    const n = found(url);
    attr(el, name, (address) => address(n), ns);
  };
  const srcset = (el: Element) => {
    const raw = el.getAttribute("srcset");
    if (raw === null) return;
    const parts = srcset_parts(raw).map((p) => {
      const url = p.url ? remote_address(p.text) : null;
      return url === null ? p.text : found(url);
    });
    if (parts.every((p) => typeof p === "string")) return;
    attr(el, "srcset", (address) => parts.map((p) => (typeof p === "number" ? address(p) : p)).join(""));
  };
  let keep = options.keep_img_src ?? 0;
  const elements = doc.getElementsByTagName("*");
  const links: Element[] = [];
  for (let i = 0; i < elements.length; i++) {
    const el = elements[i];
    const name = el.localName;
    if (name === "link") {
      links.push(el);
      continue;
    }
    if ((name === "a" || name === "area") && el.hasAttribute("target")) {
      el.setAttribute("data-blocked-target", el.getAttribute("target") ?? "");
      el.removeAttribute("target");
    }
    if (!options.images) {
      if (name === "img" && el.namespaceURI !== SVG) {
        const src = el.getAttribute("src");
        if (src !== null && remote_address(src) !== null && keep-- <= 0) {
          el.removeAttribute("src");
          el.setAttribute("data-blocked-src", src);
        }
      }
      continue;
    }
    if (name === "img" || name === "source") {
      single(el, "src");
      srcset(el);
    } else if (name === "input" && el.getAttribute("type")?.trim().toLowerCase() === "image") single(el, "src");
    else if (name === "video") single(el, "poster");
    else if (el.namespaceURI === SVG && (name === "image" || name === "feImage")) {
      single(el, "href");
      single(el, "xlink:href", XLINK);
    } else if (name === "style") {
      const rewrite = css_images(el.textContent ?? "", found);
      if (rewrite) uses.push({ apply: (address) => (el.textContent = rewrite(address)) });
    }
    if (el.hasAttribute("background")) single(el, "background");
    const style = el.getAttribute("style");
    if (style !== null) {
      const rewrite = css_images(style, found);
      if (rewrite) attr(el, "style", rewrite);
    }
  }
  for (const el of links) el.remove();
  return {
    urls,
    html(address) {
      for (const use of uses) use.apply(address);
      return doc.documentElement.outerHTML;
    },
  };
}
