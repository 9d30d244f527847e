// The writes of books, as the dialogs and menus send them. One update request renames a book and
// adds and removes its pages; each function here sends one of those changes alone.
import { sendJSON, type SendResult } from './api';

export const createBook = (name: string): Promise<SendResult> => sendJSON('POST', '/api/books/create', { name });

export const renameBook = (bookID: string, name: string): Promise<SendResult> =>
	sendJSON('PATCH', '/api/books/update', { bookID, name, addedIllusts: [], removedIllusts: [] });

/** Appends the illustrations to the book's pages. */
export const addToBook = (bookID: string, illustIDs: string[]): Promise<SendResult> =>
	sendJSON('PATCH', '/api/books/update', { bookID, name: '', addedIllusts: illustIDs, removedIllusts: [] });

export const removeFromBook = (bookID: string, illustIDs: string[]): Promise<SendResult> =>
	sendJSON('PATCH', '/api/books/update', { bookID, name: null, addedIllusts: null, removedIllusts: illustIDs });

export const deleteBook = (bookID: string): Promise<SendResult> => sendJSON('DELETE', '/api/books/delete', { bookID });
