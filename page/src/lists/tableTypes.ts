// Column and group definitions of DataTable.
import type { SortOrder } from './sortState'

export interface Column<Row> {
  key: string
  label: string
  /** A fixed width; a column without one shares the width the fixed columns leave. */
  width?: number
  minWidth?: number
  /** A shared column's weight in that share (default 1). */
  grow?: number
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

/**
 * The widths of the columns in a table `available` pixels wide: fixed columns keep theirs, the
 * others share the rest by weight, none below its minimum. Null for a shared column while the
 * width is unknown (the table then shares the rest evenly).
 */
export function columnWidths(
  columns: readonly Pick<Column<unknown>, 'width' | 'minWidth' | 'grow'>[],
  available: number | null,
): (number | null)[] {
  const widths: (number | null)[] = columns.map((c) => c.width ?? null)
  if (available === null || !(available > 0)) return widths
  let free = available - columns.reduce((sum, c) => sum + (c.width ?? 0), 0)
  let open = columns.flatMap((c, index) => (c.width === undefined ? [index] : []))
  // A column held at its minimum leaves less for the rest, which may hold another: repeat until none does.
  for (;;) {
    const weight = open.reduce((sum, index) => sum + Math.max(columns[index]!.grow ?? 1, 0), 0)
    const share = (index: number) =>
      weight > 0 ? (Math.max(free, 0) * Math.max(columns[index]!.grow ?? 1, 0)) / weight : 0
    const held = open.filter((index) => share(index) < (columns[index]!.minWidth ?? 0))
    if (held.length === 0) {
      for (const index of open) widths[index] = share(index)
      return widths
    }
    for (const index of held) {
      widths[index] = columns[index]!.minWidth ?? 0
      free -= widths[index]!
    }
    open = open.filter((index) => !held.includes(index))
  }
}

/** A header click: the sorted column flips, another starts at its first order (else descending). */
export function nextSort(
  column: { key: string; defaultOrder?: SortOrder },
  current: { key: string; order: SortOrder } | null,
): { key: string; order: SortOrder } {
  if (current && current.key === column.key) return { key: column.key, order: current.order === 'asc' ? 'desc' : 'asc' }
  return { key: column.key, order: column.defaultOrder ?? 'desc' }
}
