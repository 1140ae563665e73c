// The update dialog lives with the updater's page code.
export { UpdateDialog } from "../../views/update/UpdateDialog";
