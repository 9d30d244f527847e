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
