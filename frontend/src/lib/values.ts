/** Compares two values by their JSON texts, so the order of list entries counts. */
export function isSameValue(a: unknown, b: unknown): boolean {
	return JSON.stringify(a) === JSON.stringify(b);
}

/**
 * Whether a stored source address may become a link. Only web addresses qualify: a
 * "javascript:" or "data:" address would run or show content of its own when clicked.
 */
export function isWebAddress(address: string): boolean {
	try {
		const { protocol } = new URL(address);
		return protocol === 'http:' || protocol === 'https:';
	} catch {
		return false;
	}
}

/**
 * A whole number with a comma every three digits ("1,234"), as the gallery's total and the
 * viewer's place show it. Written out rather than `toLocaleString`: the locale's number format
 * costs several milliseconds to set up on the first screen.
 */
export function formatCount(value: number): string {
	return String(value).replace(/\B(?=(\d{3})+(?!\d))/g, ',');
}
