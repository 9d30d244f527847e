// The records the client reads from the API; members it does not use are left out.

export type TagType = 'work' | 'character' | 'author' | 'other';

export interface MinifiedTag {
	tagID: string;
	tagType: TagType;
	officialName: string;
}

export interface Tag extends MinifiedTag {
	createdAt: string;
	aliases: string[] | null;
	children: string[] | null;
	parent: Tag | null;
}

export interface Illust {
	illustID: string;
	createdAt?: string;
	originalURL: string;
	tags: MinifiedTag[] | null;
}

export interface Book {
	bookID: string;
	name: string;
	thumbnailID: string | null;
	illusts: string[] | null;
}
