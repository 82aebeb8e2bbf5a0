// The overlays that a start does not show (composer, filter rules, assistant panel) are chunks of
// their own: the page starts without them and fetches each when it is about to be opened.
import { lazy, Suspense, useState, type ComponentType } from "react";
import type { McpPanelProps } from "../assistant/McpPanel";
import type { ComposeDialogProps } from "../composer/ComposeDialog";
import type { FiltersDialogProps } from "../filters/FiltersDialog";

export interface LazyView<P> {
  // Renders the view; its own Suspense shows nothing for the moment its chunk may still take.
  View: ComponentType<P>;
  // Fetches the chunk once; later calls share that fetch. A failed fetch is tried again later.
  preload: () => Promise<ComponentType<P>>;
  loaded: () => boolean;
}

const Nothing = () => null;

export function lazyView<P extends object>(load: () => Promise<ComponentType<P>>): LazyView<P> {
  let component: ComponentType<P> | undefined;
  let loading: Promise<ComponentType<P>> | undefined;
  const preload = () =>
    (loading ??= load().then(
      (c) => (component = c),
      (e: unknown) => {
        // The overlay stays empty this time; the next opening fetches again.
        console.error("a view could not be loaded", e);
        loading = undefined;
        return Nothing;
      },
    ));

  function View(props: P) {
    // Chosen once per opening: a view opened before its chunk arrived stays the lazy one, so it is
    // never mounted twice (the composer would lose what was typed).
    const [Shown] = useState<ComponentType<P>>(() => component ?? lazy(async () => ({ default: await preload() })));
    return (
      <Suspense fallback={null}>
        <Shown {...props} />
      </Suspense>
    );
  }
  return { View, preload, loaded: () => component !== undefined };
}

const composer = lazyView<ComposeDialogProps>(() => import("../composer/ComposeDialog").then((m) => m.ComposeDialog));
const filters = lazyView<FiltersDialogProps>(() => import("../filters/FiltersDialog").then((m) => m.FiltersDialog));
const assistant = lazyView<McpPanelProps>(() => import("../assistant/McpPanel").then((m) => m.McpPanel));

export const ComposeDialog = composer.View;
export const FiltersDialog = filters.View;
export const McpPanel = assistant.View;

export const LAZY_VIEWS = { composer, filters, assistant } as const;

export function preloadViews(): Promise<unknown> {
  return Promise.all(Object.values(LAZY_VIEWS).map((v) => v.preload()));
}
