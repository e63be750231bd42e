/**
 * A name the user typed goes to the program as a positional argument; one that begins with "-"
 * would be read as an option, so it is refused before anything runs.
 */
export function optionLikeNameIssue(name: string, what: string): string | null {
  return name.trim().startsWith('-') ? `${what}不能以「-」开头（会被命令行当作选项）。` : null
}
