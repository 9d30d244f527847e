export interface ErrorReply {
	errorCode: string;
	message: string;
}

/**
 * Reads an error message of the API ("Kind: English sentence"). The part before the first
 * colon is the code the pages branch on; a text without both parts (for example
 * "Invalid request payload") is reported as an "InternalError" carrying the whole text.
 */
export function parseErrorReply(text: string): ErrorReply {
	const parts = text.split(':');
	const errorCode = parts[0] ?? '';
	const message = parts[1] ?? '';
	if (errorCode === '' || message === '') {
		return { errorCode: 'InternalError', message: text };
	}
	return { errorCode, message };
}

/** Reads the body of a failed reply: a JSON string as a rule, otherwise the raw text. */
export function errorReplyText(body: string): string {
	try {
		const value: unknown = JSON.parse(body);
		if (typeof value === 'string') return value;
	} catch {
		// Not JSON (an empty body, a plain-text reply): read the text as it is.
	}
	return body;
}

export const unknownErrorMessage = '不明なエラーが発生しました。';

/** Maps an error code to the line a dialog shows; codes without a text give the unknown error. */
export function errorLineFor(body: string, messages: Record<string, string>): string {
	const { errorCode } = parseErrorReply(errorReplyText(body));
	return Object.hasOwn(messages, errorCode) ? messages[errorCode] : unknownErrorMessage;
}

export const illustRegistrationErrors: Record<string, string> = {
	ImageConvertFailed: '画像の処理に失敗しました。ファイルが破損している可能性があります。',
	IllustAlreadyExists: 'このイラストは既に登録されています。',
	IlliegalMIMEType: 'ファイルの形式が不正です。'
};

export const tagRegistrationErrors: Record<string, string> = {
	TagAlreadyExists: '同名のタグが既に存在します。'
};

export const tagUpdateErrors: Record<string, string> = {
	RecursiveParentage: '親タグに自身の子タグを指定することはできません。',
	TagAlreadyExists: '同名のタグが既に存在します。'
};

export const bookCreationErrors: Record<string, string> = {
	BookNameCollision: '同名のブックが既に存在します。'
};
