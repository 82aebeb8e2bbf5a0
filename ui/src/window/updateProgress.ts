// Follows the updater's reports of one download: a fraction when the total length is known.
import type { UpdateProgress } from "../commands";

export function progressTracker(onFraction: (fraction: number | null) => void): (report: UpdateProgress) => void {
  let total: number | null = null;
  let received = 0;
  return (report) => {
    if (report.event === "Started") {
      total = report.contentLength ? report.contentLength : null;
      received = 0;
      onFraction(total === null ? null : 0);
    } else if (report.event === "Progress") {
      received += report.chunkLength;
      onFraction(total === null ? null : received / total);
    } else {
      onFraction(1);
    }
  };
}
