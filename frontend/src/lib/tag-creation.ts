import type { Tag } from './types';

/**
 * Making a tag from inside another dialog: a tag search that finds nothing offers to create the
 * text typed as a new tag. The shell provides the creation (its tag dialog, opened on top with
 * the name filled in); the tag comes back once it exists, or nothing when the dialog was closed.
 */
type TagCreator = (name: string) => Promise<Tag | undefined>;

let creator: TagCreator | undefined;

export function provideTagCreation(create: TagCreator): void {
	creator = create;
}

export function createTagNamed(name: string): Promise<Tag | undefined> {
	return creator ? creator(name) : Promise.resolve(undefined);
}

/** The button text offering to create a tag from a search text. */
export function creationOffer(text: string): string {
	return `「${text.trim()}」を新しいタグとして作成`;
}
