// Runs in a world of its own in every frame of the window, out of reach of the frame's document. In
// a message frame whose shown images the shell fetches (frame_images.h), it tells the shell which of
// them are near the reader's view and which went out of it, so that those load first. A message frame
// runs no script of its own: this one only reads where its images are.
(() => {
  const PREFIX = "brindlex://localhost/frame-images/";
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.frameImages;
  if (!handler || window === window.top) return;
  let list = null;
  const place = new Map();
  for (const image of document.images) {
    const src = image.getAttribute("src") || "";
    if (!src.startsWith(PREFIX)) continue;
    const [id, n] = src.slice(PREFIX.length).split("/");
    if (list === null) list = id;
    if (id === list && /^\d+$/.test(n)) place.set(image, Number(n));
  }
  if (place.size === 0) return;
  // A screen above and below the view: an image there is on its way in by the time it is reached.
  // Those in the middle of the view go first, then outwards.
  const watch = new IntersectionObserver(
    (entries) => {
      const middle = (e) => Math.abs(e.boundingClientRect.top + e.boundingClientRect.bottom - innerHeight);
      const near = entries.filter((e) => e.isIntersecting).sort((a, b) => middle(a) - middle(b));
      const far = entries.filter((e) => !e.isIntersecting);
      handler.postMessage(JSON.stringify({ list, near: near.map((e) => place.get(e.target)), far: far.map((e) => place.get(e.target)) }));
    },
    { rootMargin: "100% 0px" },
  );
  for (const image of place.keys()) watch.observe(image);
})();
