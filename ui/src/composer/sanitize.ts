// Markup that comes into the editor from elsewhere, cleaned by DOMPurify with the composer's own
// rules. Apart from draft.ts, so the sanitizer loads with the composer, not with the page.
import createDOMPurify, { type DOMPurify } from "dompurify";
import { scheme } from "./draft";

// Dropped with everything inside them.
const DROPPED_ELEMENTS = ["script", "style", "iframe", "frame", "frameset", "object", "embed", "applet", "link", "meta", "base", "form", "noscript", "template"];
// Attributes that load something from elsewhere.
const REMOTE_ATTRIBUTES = new Set(["src", "srcset", "background", "poster", "lowsrc", "dynsrc", "action", "formaction", "ping", "xlink:href"]);
const ADDRESS_ATTRIBUTES = new Set(["href", "xlink:href", "action", "formaction"]);
const SVG = "http://www.w3.org/2000/svg";

const CONFIG = {
  FORBID_TAGS: DROPPED_ELEMENTS,
  ADD_FORBID_CONTENTS: DROPPED_ELEMENTS,
  // A shape that refers to another; its address goes below.
  ADD_TAGS: ["use"],
};

let purifier: DOMPurify | null = null;

// DOMPurify, with the composer's own rules on top: no remote loads, no scripting addresses.
function composerPurifier(): DOMPurify {
  if (purifier) return purifier;
  const p = createDOMPurify(window);
  p.addHook("uponSanitizeAttribute", (el, data) => {
    const name = data.attrName.toLowerCase();
    const value = data.attrValue;
    const scriptAddress = ADDRESS_ATTRIBUTES.has(name) && /^(javascript|data|vbscript):/i.test(scheme(value));
    const remoteStyle = name === "style" && /url\s*\(|expression\s*\(|@import/i.test(value);
    // An image carried inside the markup loads nothing from elsewhere.
    const inlineImage = name === "src" && el.nodeName === "IMG" && /^data:image\//i.test(value.trim());
    // In SVG an href loads what it names (image, use, feImage), as src does elsewhere.
    const remote = (REMOTE_ATTRIBUTES.has(name) && !inlineImage) || (name === "href" && (el as Element).namespaceURI === SVG);
    if (remote || scriptAddress || remoteStyle) data.keepAttr = false;
  });
  purifier = p;
  return p;
}

// Pasted markup without scripts, event handlers, scripting addresses or remote loads; the rest of its
// formatting stays.
export function sanitizePastedHtml(html: string): string {
  return composerPurifier().sanitize(html, CONFIG);
}

// The same markup as nodes for the editor, never parsed again on the way in.
export function sanitizedFragment(html: string): DocumentFragment {
  return composerPurifier().sanitize(html, { ...CONFIG, RETURN_DOM_FRAGMENT: true }) ?? document.createDocumentFragment();
}
