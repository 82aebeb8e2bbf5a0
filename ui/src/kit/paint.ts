// Runs `fn` once the next frame has been painted (a task queued from a frame callback runs after
// that frame); gives the cancel.
export function afterPaint(fn: () => void): () => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const id = requestAnimationFrame(() => (timer = setTimeout(fn, 0)));
  return () => {
    cancelAnimationFrame(id);
    clearTimeout(timer);
  };
}
