import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./app/App";
import { I18nProvider, loadStoredLocale } from "./i18n";
import { afterPaint } from "./kit/paint";
import { preloadViews } from "./app/lazyViews";
import "./styles/theme.css";
import "./styles/layout.css";

// The stored language's table comes first, so the first frame is already in that language.
void loadStoredLocale().then(() => {
  createRoot(document.getElementById("root")!).render(
    <StrictMode>
      <I18nProvider>
        <App />
      </I18nProvider>
    </StrictMode>,
  );
  // Once the first frame is up, the overlays are fetched, so that opening one never waits.
  afterPaint(() => void preloadViews());
});
