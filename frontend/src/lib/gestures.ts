/** What a finger's stroke over the viewer's picture asks for. */
export type SwipeAction = 'previous' | 'next' | 'close';

/** How far a finger must travel, in CSS pixels, for a stroke to count (less is a tap or a wobble). */
const sideways = 50;
const downwards = 80;

/**
 * The viewer's answer to one finger moved by (dx, dy): to the left for the next picture, to the
 * right for the previous one (the picture follows the finger), down to close. A stroke must
 * lean clearly one way; a diagonal one does nothing.
 */
export function swipeAction(dx: number, dy: number): SwipeAction | undefined {
	if (Math.abs(dx) >= sideways && Math.abs(dx) > 1.5 * Math.abs(dy)) return dx < 0 ? 'next' : 'previous';
	if (dy >= downwards && dy > 1.5 * Math.abs(dx)) return 'close';
	return undefined;
}

/** Two fingers spread (to actual size) or pinched together (back to fitted), by their distances. */
export function pinchAction(startDistance: number, endDistance: number): 'actual' | 'fit' | undefined {
	if (startDistance <= 0) return undefined;
	const ratio = endDistance / startDistance;
	if (ratio >= 1.25) return 'actual';
	if (ratio <= 0.8) return 'fit';
	return undefined;
}
