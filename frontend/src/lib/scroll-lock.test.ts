import { describe, expect, it } from 'vitest';
import { scrollLock } from './scroll-lock';

function dispatch(target: EventTarget, type: string): boolean {
	const event = new Event(type, { cancelable: true });
	target.dispatchEvent(event);
	return event.defaultPrevented;
}

describe('scrollLock', () => {
	it('cancels wheel and touch moves while locked, and nothing else', () => {
		const page = new EventTarget();
		scrollLock.lock(page);
		expect(dispatch(page, 'wheel')).toBe(true);
		expect(dispatch(page, 'touchmove')).toBe(true);
		expect(dispatch(page, 'click')).toBe(false);
		scrollLock.unlock(page);
		expect(dispatch(page, 'wheel')).toBe(false);
		expect(dispatch(page, 'touchmove')).toBe(false);
	});

	it('stays locked until every holder has unlocked', () => {
		const page = new EventTarget();
		scrollLock.lock(page);
		scrollLock.lock(page);
		scrollLock.unlock(page);
		expect(dispatch(page, 'wheel')).toBe(true);
		scrollLock.unlock(page);
		expect(dispatch(page, 'wheel')).toBe(false);
		// An unlock without a lock does not go below zero.
		scrollLock.unlock(page);
		scrollLock.lock(page);
		expect(dispatch(page, 'wheel')).toBe(true);
		scrollLock.unlock(page);
	});
});
