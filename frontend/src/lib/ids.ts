let next = 0;

/** A document-unique id for tying a label to its field. */
export function uniqueID(prefix: string): string {
	next += 1;
	return `${prefix}-${next}`;
}
