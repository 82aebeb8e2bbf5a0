// The page fetches its overlays' chunks right after its first frame; the tests of whole views start
// where the page is then, with the chunks there. lazyViews.test.tsx opens them before they arrive.
import { preloadViews } from "../app/lazyViews";

await preloadViews();
