import { describe, expect, it } from 'vitest';
import {
	errorLineFor,
	errorReplyText,
	illustRegistrationErrors,
	parseErrorReply,
	tagRegistrationErrors,
	tagUpdateErrors
} from './errors';

describe('parseErrorReply', () => {
	it.each([
		['InternalError: Failed to get tags.', 'InternalError', ' Failed to get tags.'],
		['IllustAlreadyExists: Illust already exists.', 'IllustAlreadyExists', ' Illust already exists.'],
		// Only the text up to a second colon is the message.
		['NotFound: Tag: gone', 'NotFound', ' Tag'],
		['Invalid request payload', 'InternalError', 'Invalid request payload'],
		[': no code', 'InternalError', ': no code'],
		['Code:', 'InternalError', 'Code:'],
		['', 'InternalError', '']
	])('%j gives code %j and message %j', (text, errorCode, message) => {
		expect(parseErrorReply(text)).toEqual({ errorCode, message });
	});
});

describe('errorReplyText', () => {
	it('unwraps a JSON string and keeps anything else as it is', () => {
		expect(errorReplyText('"RecursiveParentage: Parent tag cannot be a child of the child tag."')).toBe(
			'RecursiveParentage: Parent tag cannot be a child of the child tag.'
		);
		expect(errorReplyText('"\\u003cb\\u003e \\u0026"')).toBe('<b> &');
		expect(errorReplyText('')).toBe('');
		expect(errorReplyText('404 page not found')).toBe('404 page not found');
		expect(errorReplyText('{"a":1}')).toBe('{"a":1}');
	});
});

describe('errorLineFor', () => {
	it.each([
		[illustRegistrationErrors, '"IllustAlreadyExists: Illust already exists."', 'このイラストは既に登録されています。'],
		[
			illustRegistrationErrors,
			'"ImageConvertFailed: Maybe the file is corrupted or it is not an image."',
			'画像の処理に失敗しました。ファイルが破損している可能性があります。'
		],
		[illustRegistrationErrors, '"InternalError: Failed to register illust."', '不明なエラーが発生しました。'],
		[tagRegistrationErrors, '"TagAlreadyExists: Tag already exists."', '同名のタグが既に存在します。'],
		[tagRegistrationErrors, '"NotFound: Parent tag not found."', '不明なエラーが発生しました。'],
		[tagRegistrationErrors, '"InvalidTagType: Tag type is invalid."', '不明なエラーが発生しました。'],
		[
			tagUpdateErrors,
			'"RecursiveParentage: Parent tag cannot be a child of the child tag."',
			'親タグに自身の子タグを指定することはできません。'
		],
		[tagUpdateErrors, '"Invalid request payload"', '不明なエラーが発生しました。'],
		// A code that happens to name an Object member is still an unknown code.
		[tagUpdateErrors, '"constructor: x"', '不明なエラーが発生しました。']
	])('maps %#', (messages, body, line) => {
		expect(errorLineFor(body, messages)).toBe(line);
	});
});
