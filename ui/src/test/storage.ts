// Fills the page's local storage to its last code unit, so the next write that adds anything to it
// meets the quota.
export function fillStorage(): void {
  const fits = (n: number) => {
    try {
      localStorage.setItem("filler", "x".repeat(n));
      return true;
    } catch {
      return false;
    }
  };
  let lo = 0;
  let hi = 1 << 24;
  while (lo < hi) {
    const mid = Math.ceil((lo + hi) / 2);
    if (fits(mid)) lo = mid;
    else hi = mid - 1;
  }
  fits(lo);
}
