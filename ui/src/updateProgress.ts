// Follows the updater's reports of one download: a fraction when the total length is known.
import type { UpdateProgress } from "./commands";

export function progressTracker(onFraction: (fraction: number | null) => void): (report: UpdateProgress) => void {
  let total: number | null = null;
  let received = 0;
  return (report) => {
    if (report.kind === "started") {
      total = report.content_length ? report.content_length : null;
      received = 0;
      onFraction(total === null ? null : 0);
    } else if (report.kind === "progress") {
      received += report.chunk_length;
      onFraction(total === null ? null : received / total);
    } else {
      onFraction(1);
    }
  };
}
