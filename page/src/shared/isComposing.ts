/** Enter and Escape belong to the input method while it is composing (key code 229 on some engines). */
export function isComposing(event: KeyboardEvent): boolean {
  return event.isComposing || event.keyCode === 229
}
