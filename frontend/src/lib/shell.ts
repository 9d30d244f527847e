import type { Tag } from './types';

/**
 * What the shell does for the pages and dialogs inside it, provided by the shell when it
 * starts: make a tag from another dialog's tag search (its tag dialog, opened on top with the
 * name filled in; the tag comes back once it exists, or nothing when the dialog was closed),
 * and open the registration dialog.
 */
export interface ShellActions {
	createTag: (name: string) => Promise<Tag | undefined>;
	openIllustRegistration: () => void;
}

let actions: ShellActions | undefined;

export function provideShellActions(provided: ShellActions): void {
	actions = provided;
}

export function createTagNamed(name: string): Promise<Tag | undefined> {
	return actions ? actions.createTag(name) : Promise.resolve(undefined);
}

export function openIllustRegistration(): void {
	actions?.openIllustRegistration();
}

/** The button text offering to create a tag from a search text. */
export function creationOffer(text: string): string {
	return `「${text.trim()}」を新しいタグとして作成`;
}

/** A dialog that creates a tag with a given name: the tag once it exists, or nothing when closed. */
export interface TagCreationDialog {
	createNamed: (name: string) => Promise<Tag | undefined>;
}

/**
 * Tag creation through a dialog loaded on first use: `use` loads and mounts it, then hands it
 * over. A dialog that cannot be loaded answers nothing, as a closed one does.
 */
export function tagCreationThrough(
	use: (action: (dialog: TagCreationDialog) => unknown) => Promise<void>
): (name: string) => Promise<Tag | undefined> {
	return (name) =>
		new Promise<Tag | undefined>((answer) => {
			use((dialog) => dialog.createNamed(name).then(answer)).catch((error) => {
				console.error(error);
				answer(undefined);
			});
		});
}
