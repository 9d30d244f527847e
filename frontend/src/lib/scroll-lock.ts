// Modal dialogs keep the page behind them still. Wheel and touch-move events are cancelled on
// the whole document rather than hiding the overflow, so the layout does not jump when the
// scroll bar would disappear.

const cancel = (event: Event) => event.preventDefault();
// Listeners must be non-passive for preventDefault to take effect on wheel and touch events.
const options: AddEventListenerOptions = { passive: false };
// Locks are counted, so closing one dialog does not free the page while another is still open.
const holders = new WeakMap<EventTarget, number>();

export const scrollLock = {
	lock(target: EventTarget = document): void {
		const count = holders.get(target) ?? 0;
		holders.set(target, count + 1);
		if (count > 0) return;
		target.addEventListener('wheel', cancel, options);
		target.addEventListener('touchmove', cancel, options);
	},
	unlock(target: EventTarget = document): void {
		const count = holders.get(target) ?? 0;
		if (count === 0) return;
		holders.set(target, count - 1);
		if (count > 1) return;
		target.removeEventListener('wheel', cancel, options);
		target.removeEventListener('touchmove', cancel, options);
	}
};
