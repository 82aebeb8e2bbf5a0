// Shown remote images where nothing fetches them for the frame (frameImages.ts): at most
// SHOWN_IMAGES_MAX of them a message. The web view loads every image of a document the moment the
// parser meets it, and in a frame that runs no script it loads them all even when they are marked to
// load lazily; a newsletter of thousands of images then has the web view's network process busy for
// minutes, and the next message waits behind it. The first images are the top of the message, which
// is what the reader sees first.

// "<img", the shortest run without ">", one white space, src = a quoted http(s) value.
export const REMOTE_IMG_SRC = /(<img[^>]*?)\ssrc\s*=\s*(["'])(https?:\/\/[^"']*)\2/gi;

export const SHOWN_IMAGES_MAX = 300;

// The HTML with the remote sources of its first `max` img elements kept and the rest neutralised
// as when images are blocked.
export function show_remote_images(html: string, max = SHOWN_IMAGES_MAX): string {
  let shown = 0;
  return html.replace(new RegExp(REMOTE_IMG_SRC.source, REMOTE_IMG_SRC.flags), (whole, head: string, quote: string, value: string) =>
    ++shown <= max ? whole : `${head} data-blocked-src=${quote}${value}${quote}`,
  );
}
