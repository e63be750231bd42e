// Column and group definitions of DataTable.
import type { SortOrder } from './sortState'

export interface Column<Row> {
  key: string
  label: string
  width?: number
  minWidth?: number
  align?: 'left' | 'right' | 'center'
  sortable?: boolean
  /** The order of the first click on this column. */
  defaultOrder?: SortOrder
  value: (row: Row) => unknown
  /** The cell's tooltip; nothing or an empty text for none. Without it the cell's text is the tooltip. */
  cellTitle?: (row: Row) => string | null | undefined
}

export interface RowGroup<Row> {
  /** Empty for no header row. */
  label: string
  rows: readonly Row[]
}

/** What a cell shows as text: "—" for nothing. */
export function cellText(value: unknown): string {
  return value === null || value === undefined || value === '' ? '—' : String(value)
}

/** The table's minimum width: the columns' widths, plus the check column. */
export function minTableWidth(columns: readonly Pick<Column<unknown>, 'width' | 'minWidth'>[], selectable: boolean) {
  return columns.reduce((sum, c) => sum + (c.width ?? c.minWidth ?? 0), 0) + (selectable ? 36 : 0)
}

/** A header click: the sorted column flips, another starts at its first order (else descending). */
export function nextSort(
  column: { key: string; defaultOrder?: SortOrder },
  current: { key: string; order: SortOrder } | null,
): { key: string; order: SortOrder } {
  if (current && current.key === column.key) return { key: column.key, order: current.order === 'asc' ? 'desc' : 'asc' }
  return { key: column.key, order: column.defaultOrder ?? 'desc' }
}
