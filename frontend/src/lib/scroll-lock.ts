// Modal dialogs keep the page behind them still. Wheel and touch moves are cancelled on the
// whole document rather than hiding the overflow, so the layout does not jump when the scroll
// bar would disappear. A move over a box that can still scroll its way (a dialog taller than
// the window, a list of search results) is let through: the dialog scrolls, the page does not.

// Listeners must be non-passive for preventDefault to take effect on wheel and touch events.
const options: AddEventListenerOptions = { passive: false };
// Locks are counted, so closing one dialog does not free the page while another is still open.
const holders = new WeakMap<EventTarget, number>();

/** Whether `box` has room to scroll by (dx, dy) in at least one of the two directions. */
function hasRoom(box: Element, dx: number, dy: number): boolean {
	const style = getComputedStyle(box);
	const scrolls = (overflow: string) => overflow === 'auto' || overflow === 'scroll';
	// A pixel of slack: fractional layout can leave the end a hair away from the extent.
	const roomY = dy < 0 ? box.scrollTop > 0 : box.scrollTop + box.clientHeight < box.scrollHeight - 1;
	const roomX = dx < 0 ? box.scrollLeft > 0 : box.scrollLeft + box.clientWidth < box.scrollWidth - 1;
	return (dy !== 0 && scrolls(style.overflowY) && roomY) || (dx !== 0 && scrolls(style.overflowX) && roomX);
}

/**
 * Whether a move at `target` scrolls a box inside the page. The document's own scrolling
 * element is never such a box: that is the page the lock holds.
 */
export function scrollsInside(target: EventTarget | null, dx: number, dy: number): boolean {
	if (typeof Element === 'undefined' || !(target instanceof Element)) return false;
	const page = document.scrollingElement;
	for (let box: Element | null = target; box && box !== page && box !== document.body; box = box.parentElement) {
		if (hasRoom(box, dx, dy)) return true;
	}
	return false;
}

function onWheel(event: Event) {
	const wheel = event as WheelEvent;
	if (!scrollsInside(wheel.target, wheel.deltaX, wheel.deltaY)) event.preventDefault();
}

// A touch move scrolls the other way the finger goes, measured from the last position seen.
let lastTouch: { x: number; y: number } | undefined;

function touchPoint(event: Event): { x: number; y: number } | undefined {
	const touch = (event as TouchEvent).touches?.[0];
	return touch ? { x: touch.clientX, y: touch.clientY } : undefined;
}

function onTouchStart(event: Event) {
	lastTouch = touchPoint(event);
}

function onTouchMove(event: Event) {
	const point = touchPoint(event);
	const from = lastTouch ?? point;
	lastTouch = point;
	const inside = point && from && scrollsInside(event.target, from.x - point.x, from.y - point.y);
	if (!inside) event.preventDefault();
}

export const scrollLock = {
	lock(target: EventTarget = document): void {
		const count = holders.get(target) ?? 0;
		holders.set(target, count + 1);
		if (count > 0) return;
		target.addEventListener('wheel', onWheel, options);
		target.addEventListener('touchstart', onTouchStart, { passive: true });
		target.addEventListener('touchmove', onTouchMove, options);
	},
	unlock(target: EventTarget = document): void {
		const count = holders.get(target) ?? 0;
		if (count === 0) return;
		holders.set(target, count - 1);
		if (count > 1) return;
		target.removeEventListener('wheel', onWheel, options);
		target.removeEventListener('touchstart', onTouchStart);
		target.removeEventListener('touchmove', onTouchMove, options);
	}
};
