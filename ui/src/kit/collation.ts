// The environment's default collation, shared and built on first use: building one loads the
// locale's collation tables, which a start that sorts no folder and no sender never needs.
let collator: Intl.Collator | undefined;

export function compareText(a: string, b: string): number {
  collator ??= new Intl.Collator();
  return collator.compare(a, b);
}
