// Stored history comes in pages; the live list keeps as many messages as stored history may hold.
export const HISTORY_PAGE_SIZE = 20
export const HISTORY_LIMIT = 500
