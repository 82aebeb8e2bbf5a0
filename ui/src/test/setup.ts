// The page fetches its overlays' chunks right after its first frame; the tests of whole views start
// where the page is then, with the chunks there. lazyViews.test.tsx opens them before they arrive.
import { configure } from "@testing-library/react";
import { preloadViews } from "../app/lazyViews";

// Waits on what the user sees end when it shows; a busy machine can take longer than a second to get there.
configure({ asyncUtilTimeout: 5000 });

await preloadViews();
