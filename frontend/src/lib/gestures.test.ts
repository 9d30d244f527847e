import { describe, expect, it } from 'vitest';
import { pinchAction, swipeAction } from './gestures';

describe('swipeAction', () => {
	it.each([
		// [dx, dy, action]
		[-120, 10, 'next'],
		[120, -20, 'previous'],
		[10, 150, 'close'],
		[-40, 0, undefined],
		[0, -150, undefined],
		[100, 90, undefined],
		[5, 5, undefined]
	])('a stroke of (%i, %i) gives %s', (dx, dy, action) => {
		expect(swipeAction(dx, dy)).toBe(action);
	});
});

describe('pinchAction', () => {
	it.each([
		[100, 160, 'actual'],
		[160, 100, 'fit'],
		[100, 110, undefined],
		[0, 50, undefined]
	])('from %i to %i px apart gives %s', (start, end, action) => {
		expect(pinchAction(start, end)).toBe(action);
	});
});
