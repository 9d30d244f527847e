import { tick, type Component } from 'svelte';

/**
 * A component whose code is loaded on first use, so the dialogs and menus the first screen does
 * not show stay out of its scripts. The owner renders `component` once it is set and binds the
 * mounted instance to `instance`.
 */
export class LazyComponent<T extends Component<any, any>> {
	component: T | undefined = $state();
	instance: ReturnType<T> | undefined = $state();
	#loading: Promise<void> | undefined;

	constructor(private readonly importer: () => Promise<{ default: T }>) {}

	/** Loads the code once; later calls share the first load. */
	load(): Promise<void> {
		this.#loading ??= this.importer().then(
			(module) => {
				this.component = module.default;
			},
			(error) => {
				// A later use tries again (the server may have been restarted meanwhile).
				this.#loading = undefined;
				throw error;
			}
		);
		return this.#loading;
	}

	/** Loads the code once the browser has nothing else to do, so first use need not wait. */
	loadWhenIdle(): void {
		if (this.#loading) return;
		const load = () => void this.load().catch(() => {});
		if (typeof requestIdleCallback === 'function') requestIdleCallback(load);
		else setTimeout(load, 200);
	}

	/** Loads the code, lets the owner mount it, then hands over the instance. */
	async use(action: (instance: ReturnType<T>) => unknown): Promise<void> {
		await this.load();
		await tick();
		if (this.instance) action(this.instance);
	}
}
