/** Compares two values by their JSON texts, so the order of list entries counts. */
export function isSameValue(a: unknown, b: unknown): boolean {
	return JSON.stringify(a) === JSON.stringify(b);
}
